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

class Bucket {
 public:
  using Clock = std::chrono::steady_clock;
  // Starts empty, filled "now".
  explicit Bucket(double bytesPerSecond);

  double rate() const { return rate_; }
  // Refills by rate x elapsed time, capped at a quarter second's worth; waits (at most
  // 100 ms at a time) until n bytes are there and takes them. False when stopped first.
  bool take(std::size_t n, std::stop_token stop);

 private:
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
class SlowWriter final : public http::ForwardingWriter {
 public:
  SlowWriter(http::ResponseWriter& inner, std::shared_ptr<Bucket> bucket, std::stop_token stop);
  Result<void> write(std::string_view bytes) override;
  Result<void> sendFile(int fd, std::uint64_t offset, std::uint64_t length) override;

 private:
  std::shared_ptr<Bucket> bucket_;
  std::stop_token stop_;
};

}  // namespace vimbrel::devices
