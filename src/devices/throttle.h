// A guest's speed limit: one token bucket per guest device, shared by all of that
// device's requests, and an answer writer that sends every write through it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string_view>

#include "http/response.h"

namespace vimbrel::devices {

// Where a bucket reads the time and how it waits: the steady clock and a real sleep,
// unless a test hands in time it moves itself.
//
// Thread-safety: called from every request of the guest at once.
class BucketTime {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~BucketTime() = default;
  virtual Clock::time_point now() = 0;
  // Waits `d`, or less when `stop` is requested first; false when it was.
  virtual bool sleep(std::chrono::nanoseconds d, const std::stop_token& stop) = 0;
};

// The steady clock and sleepUnlessStopped.
BucketTime& realBucketTime();

// Thread-safety: take and tryTake may be called from any thread; one mutex inside.
class Bucket {
 public:
  using Clock = BucketTime::Clock;
  // Starts empty, filled "now".
  explicit Bucket(double bytesPerSecond, BucketTime& time = realBucketTime());

  double rate() const { return rate_; }
  // Refills by rate x elapsed time, capped at a quarter second's worth; waits (at most
  // 100 ms at a time) until n bytes are there and takes them. False when stopped first.
  bool take(std::size_t n, std::stop_token stop);
  // Takes n bytes when they are there now; false, taking nothing, when they are not.
  bool tryTake(std::size_t n);

 private:
  // Refills, then takes n bytes and returns 0 when they are there, else how long to wait.
  std::chrono::nanoseconds takeOrWait(std::size_t n);

  BucketTime& time_;
  std::mutex mu_;
  double rate_;
  double have_ = 0;
  Clock::time_point filled_;
};

// The guest's bucket (by short id): the existing one while its rate is kbps x 125 bytes
// per second, else a new empty one that replaces it.
std::shared_ptr<Bucket> bucketFor(std::string_view shortId, int kbps);

// Cuts every write into pieces of at most 8192 bytes and takes each from the bucket
// before writing it; a stopped request ends the write with ErrClientGone after the pieces
// already sent. sendFile goes through write, so a file is throttled too.
// What had to wait for the bucket is flushed at once, and so is what was written before
// a wait: the bytes reach the socket as the bucket lets them go, never held back in the
// connection's buffer to leave later in a burst (or, at a slow limit, to keep the
// answer's header waiting for a whole buffer's worth of tokens).
class SlowWriter final : public http::ForwardingWriter {
 public:
  SlowWriter(http::ResponseWriter& inner, std::shared_ptr<Bucket> bucket, std::stop_token stop);
  Result<void> write(std::string_view bytes) override;
  Result<void> sendFile(int fd, std::uint64_t offset, std::uint64_t length) override;
  Result<void> flush() override;

 private:
  std::shared_ptr<Bucket> bucket_;
  std::stop_token stop_;
  bool unflushed_ = false;  // pieces written since the last flush
};

}  // namespace vimbrel::devices
