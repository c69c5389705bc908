// The threads of the calling process, counted as the kernel lists them: for tests and
// benchmarks that show that waiting work holds no thread of its own.
#pragma once

#include <cstddef>
#include <filesystem>

namespace vimbrel::testing {

inline std::size_t processThreads() {
  std::size_t n = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

}  // namespace vimbrel::testing
