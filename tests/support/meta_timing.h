// Stand-ins for the metadata component's clock and pause (meta/timing.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "meta/timing.h"

namespace vimbrel::testing {

// Reads the time, in Unix seconds, from a variable the test owns and moves (an integer or
// an atomic one).
template <class Seconds>
class MetaClock final : public meta::Clock {
 public:
  explicit MetaClock(const Seconds& seconds) : seconds_(seconds) {}
  std::int64_t now() const override { return static_cast<std::int64_t>(seconds_); }

 private:
  const Seconds& seconds_;
};

// Notes every pause and waits none; `onPause`, when set, runs at each one after it is
// noted (for tests that look at the state between two titles).
class NotedPauses final : public meta::Pause {
 public:
  void pause(std::chrono::milliseconds d) override {
    {
      std::lock_guard lock(mu_);
      made_.push_back(d);
    }
    if (onPause) onPause(d);
  }
  std::vector<std::chrono::milliseconds> made() const {
    std::lock_guard lock(mu_);
    return made_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    made_.clear();
  }
  std::function<void(std::chrono::milliseconds)> onPause;

 private:
  mutable std::mutex mu_;
  std::vector<std::chrono::milliseconds> made_;
};

// A pause that waits none, for tests that do not count them.
class NoPause final : public meta::Pause {
 public:
  void pause(std::chrono::milliseconds) override {}
};
inline meta::Pause& noPause() {
  static NoPause none;
  return none;
}

}  // namespace vimbrel::testing
