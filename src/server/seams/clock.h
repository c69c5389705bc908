// The clock every feature reads the time from, so tests can stand in for it.
//
// Thread-safety: implementations are safe to call from any thread without a lock.
#pragma once

#include <chrono>
#include <cstdint>

namespace vimbrel::server {

class Clock {
 public:
  virtual ~Clock() = default;
  // The wall clock in Unix milliseconds: what records, days and expiry times are kept in.
  virtual std::int64_t unixMillis() const = 0;
  // A monotonic time: what caches, rate limits and timers measure ages with.
  virtual std::chrono::steady_clock::time_point steady() const = 0;

  // The wall clock in whole Unix seconds (rounded down).
  std::int64_t unixSeconds() const {
    const std::int64_t ms = unixMillis();
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
  }
};

// The system's clocks.
class SystemClock final : public Clock {
 public:
  std::int64_t unixMillis() const override;
  std::chrono::steady_clock::time_point steady() const override;
};

// One system clock for the whole process.
const Clock& systemClock();

}  // namespace vimbrel::server
