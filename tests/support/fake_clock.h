// Stand-ins for the features' clock (server/seams/clock.h).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "server/seams/clock.h"

namespace vimbrel::testing {

// Reads the time, in Unix seconds, from a variable the test owns and moves (an integer or
// an atomic one); the monotonic clock moves with it.
template <class Seconds>
class SecondsClock final : public server::Clock {
 public:
  explicit SecondsClock(const Seconds& seconds) : seconds_(seconds) {}
  std::int64_t unixMillis() const override { return static_cast<std::int64_t>(seconds_) * 1000; }
  std::chrono::steady_clock::time_point steady() const override {
    return std::chrono::steady_clock::time_point(std::chrono::seconds(static_cast<std::int64_t>(seconds_)));
  }

 private:
  const Seconds& seconds_;
};

// A clock of its own, in milliseconds, that only the test moves.
class FakeClock final : public server::Clock {
 public:
  explicit FakeClock(std::int64_t unixMillis = 1'700'000'000'000) : ms_(unixMillis) {}
  std::int64_t unixMillis() const override { return ms_.load(); }
  std::chrono::steady_clock::time_point steady() const override {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms_.load()));
  }
  void set(std::int64_t unixMillis) { ms_.store(unixMillis); }
  void advance(std::chrono::milliseconds by) { ms_ += by.count(); }

 private:
  std::atomic<std::int64_t> ms_;
};

}  // namespace vimbrel::testing
