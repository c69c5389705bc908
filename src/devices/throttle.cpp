#include "devices/throttle.h"

#include <algorithm>
#include <map>
#include <string>

#include "base/mutex.h"

namespace vimbrel::devices {

namespace {

constexpr double kBurstSeconds = 0.25;  // what a pause may save up
constexpr auto kLongestWait = std::chrono::milliseconds(100);
constexpr std::size_t kPiece = 8192;

}  // namespace

namespace {

class RealBucketTime final : public BucketTime {
 public:
  Clock::time_point now() override { return Clock::now(); }
  bool sleep(std::chrono::nanoseconds d, const std::stop_token& stop) override { return sleepUnlessStopped(d, stop); }
};

}  // namespace

BucketTime& realBucketTime() {
  static RealBucketTime time;
  return time;
}

Bucket::Bucket(double bytesPerSecond, BucketTime& time) : time_(time), rate_(bytesPerSecond), filled_(time.now()) {}

std::chrono::nanoseconds Bucket::takeOrWait(std::size_t n) {
  const double capacity = kBurstSeconds * rate_;
  // A piece larger than the bucket can hold goes once the bucket is full, and the debt
  // is paid back before the next one: the average stays at the rate and nothing waits
  // for ever.
  const double needed = std::min(static_cast<double>(n), capacity);
  std::lock_guard lock(mu_);
  const auto now = time_.now();
  const double elapsed = std::chrono::duration<double>(now - filled_).count();
  have_ = std::min(have_ + rate_ * elapsed, capacity);
  filled_ = now;
  if (have_ >= needed) {
    have_ -= static_cast<double>(n);
    return std::chrono::nanoseconds(0);
  }
  const double seconds = (needed - have_) / rate_;
  auto wait = std::min<std::chrono::nanoseconds>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)), kLongestWait);
  return std::max(wait, std::chrono::nanoseconds(100000));
}

bool Bucket::take(std::size_t n, std::stop_token stop) {
  if (!(rate_ > 0)) return !stop.stop_requested();
  for (;;) {
    if (stop.stop_requested()) return false;
    const auto wait = takeOrWait(n);
    if (wait.count() == 0) return true;
    if (!time_.sleep(wait, stop)) return false;
  }
}

bool Bucket::tryTake(std::size_t n) { return !(rate_ > 0) || takeOrWait(n).count() == 0; }

std::shared_ptr<Bucket> bucketFor(std::string_view shortId, int kbps) {
  static std::mutex mu;
  static std::map<std::string, std::shared_ptr<Bucket>, std::less<>> buckets;
  const double rate = static_cast<double>(kbps) * 125.0;
  std::lock_guard lock(mu);
  auto it = buckets.find(shortId);
  if (it != buckets.end() && it->second->rate() == rate) return it->second;
  auto fresh = std::make_shared<Bucket>(rate);
  if (it != buckets.end()) {
    it->second = fresh;
  } else {
    buckets.emplace(std::string(shortId), fresh);
  }
  return fresh;
}

SlowWriter::SlowWriter(http::ResponseWriter& inner, std::shared_ptr<Bucket> bucket, std::stop_token stop)
    : http::ForwardingWriter(inner), bucket_(std::move(bucket)), stop_(std::move(stop)) {}

Result<void> SlowWriter::write(std::string_view bytes) {
  if (bytes.empty() || !bucket_) return http::ForwardingWriter::write(bytes);
  // Pieces no larger than a quarter second's worth, so a slow limit does not let a
  // whole 8192-byte piece out at once.
  const std::size_t burst = static_cast<std::size_t>(bucket_->rate() * kBurstSeconds);
  const std::size_t piece = std::clamp<std::size_t>(burst, 1, kPiece);
  while (!bytes.empty()) {
    const std::string_view part = bytes.substr(0, piece);
    bool waited = false;
    if (!bucket_->tryTake(part.size())) {
      // What was paid for already goes out before the wait, not after it.
      if (unflushed_) {
        if (auto flushed = flush(); !flushed) return flushed;
      }
      if (!bucket_->take(part.size(), stop_)) return fail(http::ErrClientGone);
      waited = true;
    }
    if (auto written = http::ForwardingWriter::write(part); !written) return written;
    unflushed_ = true;
    if (waited) {
      if (auto flushed = flush(); !flushed) return flushed;
    }
    bytes.remove_prefix(part.size());
  }
  return {};
}

Result<void> SlowWriter::flush() {
  unflushed_ = false;
  return http::ForwardingWriter::flush();
}

Result<void> SlowWriter::sendFile(int fd, std::uint64_t offset, std::uint64_t length) {
  return http::copyFile(*this, fd, offset, length);
}

}  // namespace vimbrel::devices
