// Intro, credits and recap detection: the stretches of an item's video it found, which
// the item records show so that the player can offer to skip them.
//
// Thread-safety: safe from any thread; an implementation takes only locks of its own, as
// leaves. The library answer asks it while it builds, holding its own locks
// (library/library_api.h); the item routes ask it with no lock held.
#pragma once

#include <cstdint>
#include <string_view>

#include "server/library/library_answer.h"

namespace vimbrel::server {

class IntroRanges {
 public:
  virtual ~IntroRanges() = default;
  // The ranges known of the item with this ID.
  virtual ItemRanges rangesOf(std::string_view id) const = 0;
  // Moves when a range is found or forgotten.
  virtual std::uint64_t generation() const = 0;
};

}  // namespace vimbrel::server
