// The owner's own age decisions as the library answer shows them.
//
// Thread-safety: safe from any thread; an implementation takes only locks of its own.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace vimbrel::server {

class OwnAges {
 public:
  virtual ~OwnAges() = default;
  // Shows the owner's rules in encoded metadata records (title key -> record): each
  // ruled key of the map gets the certification "All" (age 0) or the age and "+", and
  // that age.
  virtual void applyOwnAges(std::map<std::string, std::string>& records) const = 0;
  // Moves when an age rule changes, and when the rules become known again.
  virtual std::uint64_t agesGeneration() const = 0;
};

}  // namespace vimbrel::server
