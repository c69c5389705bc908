// Waiting in a test for something other threads or processes make happen, with a bound
// that only catches a hang: busy machines are slow, never wrong.
#pragma once

#include <chrono>
#include <thread>

namespace vimbrel::testing {

// The wait's bound when a test names none.
inline constexpr std::chrono::seconds kHangBound{60};

// Whether `done` came to hold within `bound`, asked every 5 ms.
template <class F>
bool eventually(F done, std::chrono::milliseconds bound = kHangBound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace vimbrel::testing
