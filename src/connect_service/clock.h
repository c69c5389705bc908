// The clock the connect service reads the time from, so tests can stand in for it.
//
// Thread-safety: implementations are safe to call from any thread without a lock.
#pragma once

#include <chrono>
#include <cstdint>

namespace vimbrel::connect_service {

class Clock {
 public:
  virtual ~Clock() = default;
  // The wall clock in whole Unix seconds: what time stamps and record lives are kept in.
  virtual std::int64_t unixSeconds() const = 0;
  // A monotonic time: what the rate limits and the log's quiet spells measure with.
  virtual std::chrono::steady_clock::time_point steady() const = 0;
};

// The system's clocks.
class SystemClock final : public Clock {
 public:
  std::int64_t unixSeconds() const override;
  std::chrono::steady_clock::time_point steady() const override;
};

}  // namespace vimbrel::connect_service
