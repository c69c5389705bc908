// Intro, credits and recap detection until it is built: no range is known of any item,
// and the count never moves.
#pragma once

#include "server/seams/intro_ranges.h"

namespace vimbrel::server {

class NullIntroRanges final : public IntroRanges {
 public:
  ItemRanges rangesOf(std::string_view) const override { return {}; }
  std::uint64_t generation() const override { return 0; }
};

// One for the whole process (it has no state).
inline const IntroRanges& nullIntroRanges() {
  static const NullIntroRanges none;
  return none;
}

}  // namespace vimbrel::server
