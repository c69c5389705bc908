// The owner's own age decisions as the library answer shows them.
//
// Thread-safety: safe from any thread; an implementation takes only locks of its own.
#pragma once

#include <cstdint>

namespace vimbrel::server {

class ShownMeta;

class OwnAges {
 public:
  virtual ~OwnAges() = default;
  // Shows the owner's rules in the answer's metadata records (library/library_answer.h):
  // the record of each ruled key shown gets the certification "All" (age 0) or the age
  // and "+", and that age; only those records are replaced.
  virtual void applyOwnAges(ShownMeta& records) const = 0;
  // Moves when an age rule changes, and when the rules become known again.
  virtual std::uint64_t agesGeneration() const = 0;
};

}  // namespace vimbrel::server
