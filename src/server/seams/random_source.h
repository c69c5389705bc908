// A source of random bytes, for codes a person types or shares. The server's own is the
// secure random source; tests script theirs.
//
// Thread-safety: safe from any thread.
#pragma once

#include <cstddef>
#include <string>

namespace vimbrel::server {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // n random bytes.
  virtual std::string bytes(std::size_t n) = 0;
};

// The secure random source (one for the whole process; it has no state).
RandomSource& secureRandom();

}  // namespace vimbrel::server
