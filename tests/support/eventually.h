// Waiting for something another thread or process does: polled often, with a bound that
// only catches a hang (CI machines are busy; no test asserts how soon it happens).
#pragma once

#include <chrono>
#include <thread>

namespace vimbrel::testing {

inline constexpr std::chrono::seconds kHangBound{60};

// Whether `done()` became true within the bound.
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
