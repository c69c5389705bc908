#include "devices/throttle.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "support/client.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/http_testing.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace vimbrel::devices {
namespace {

using std::chrono::steady_clock;
using vimbrel::testing::Recorder;

// Time that only the test moves. A sleep lasts until the test moves the time (or the
// request stops); once the time runs free, a sleep moves the time itself and returns.
class SteppedTime final : public BucketTime {
 public:
  Clock::time_point now() override {
    std::lock_guard lock(mu_);
    return now_;
  }
  bool sleep(std::chrono::nanoseconds d, const std::stop_token& stop) override {
    std::unique_lock lock(mu_);
    if (free_) {
      now_ += d;
    } else {
      const auto from = now_;
      cv_.wait(lock, stop, [&] { return now_ != from || free_; });
    }
    return !stop.stop_requested();
  }
  void advance(std::chrono::milliseconds by) {
    std::lock_guard lock(mu_);
    now_ += by;
    cv_.notify_all();
  }
  void runFree() {
    std::lock_guard lock(mu_);
    free_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  Clock::time_point now_{};
  bool free_ = false;
};

// Records how much of the body had been written at each flush.
class FlushRecorder final : public Recorder {
 public:
  Result<void> flush() override {
    flushedAt.push_back(body().size());
    return Recorder::flush();
  }
  std::vector<std::size_t> flushedAt;
};

double secondsSince(steady_clock::time_point start) {
  return std::chrono::duration<double>(steady_clock::now() - start).count();
}

// Writes `total` bytes in answer-sized writes through a guest's limit; the seconds taken.
double sendThrough(int kbps, std::size_t total, Recorder& rec) {
  SlowWriter w(rec, std::make_shared<Bucket>(kbps * 125.0), {});
  const std::string block(64 * 1024, 'x');
  const auto start = steady_clock::now();
  for (std::size_t sent = 0; sent < total; sent += block.size()) {
    EXPECT_TRUE(w.write(std::string_view(block).substr(0, std::min(block.size(), total - sent))));
  }
  return secondsSince(start);
}

TEST(SlowWriter, KeepsTheAverageToTheRate) {
  struct Case {
    int kbps;
    std::size_t bytes;
    double seconds;
  } cases[] = {
      {8000, 1'500'000, 1.5},  // 1,000,000 bytes a second
      {2000, 500'000, 2.0},    // 250,000 bytes a second
  };
  for (const auto& c : cases) {
    Recorder rec;
    const double took = sendThrough(c.kbps, c.bytes, rec);
    EXPECT_EQ(rec.body().size(), c.bytes);
    EXPECT_GT(took, c.seconds * 0.85) << c.kbps;
    EXPECT_LT(took, c.seconds * 1.15) << c.kbps;
  }
}

TEST(SlowWriter, ASlowLimitStillSendsEverything) {
  // 100 kbit/s is 12,500 bytes a second: a quarter second holds less than one 8192-byte
  // piece, which must not make the write wait for ever.
  Recorder rec;
  const double took = sendThrough(100, 8192, rec);
  EXPECT_EQ(rec.body().size(), 8192u);
  EXPECT_GT(took, 0.55);
  EXPECT_LT(took, 0.9);
}

TEST(Bucket, StartsEmpty) {
  Bucket b(10'000);
  const auto start = steady_clock::now();
  ASSERT_TRUE(b.take(1000, {}));
  EXPECT_GT(secondsSince(start), 0.08);
}

TEST(Bucket, APauseSavesAtMostAQuarterSecond) {
  Bucket b(100'000);
  ASSERT_TRUE(b.take(1, {}));
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  auto start = steady_clock::now();
  ASSERT_TRUE(b.take(25'000, {}));
  EXPECT_LT(secondsSince(start), 0.03) << "a quarter second's worth goes at once";
  start = steady_clock::now();
  ASSERT_TRUE(b.take(10'000, {}));
  EXPECT_GT(secondsSince(start), 0.08) << "but no more than that";
}

TEST(Bucket, AStopEndsTheWait) {
  Bucket b(1000);
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.request_stop();
  });
  const auto start = steady_clock::now();
  EXPECT_FALSE(b.take(250, stop.get_token()));
  EXPECT_LT(secondsSince(start), 0.2);
  EXPECT_FALSE(b.take(1, stop.get_token()));
}

TEST(SlowWriter, AStoppedRequestEndsAfterThePiecesSent) {
  Recorder rec;
  std::stop_source stop;
  SlowWriter w(rec, std::make_shared<Bucket>(200'000), stop.get_token());
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.request_stop();
  });
  const auto written = w.write(std::string(1'000'000, 'x'));
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().is(http::ErrClientGone));
  EXPECT_GT(rec.body().size(), 0u);
  EXPECT_LT(rec.body().size(), 200'000u);
  EXPECT_EQ(rec.body().size() % 8192, 0u) << "whole pieces only";
}

TEST(SlowWriter, PassesHeadersStatusAndFailuresThrough) {
  Recorder rec;
  SlowWriter w(rec, std::make_shared<Bucket>(10'000'000), {});
  w.header().set("Content-Type", "text/plain");
  w.writeHeader(206);
  EXPECT_EQ(w.status(), 206);
  EXPECT_EQ(rec.sentHeader("Content-Type"), "text/plain");
  ASSERT_TRUE(w.write(""));
  ASSERT_TRUE(w.flush());
  EXPECT_EQ(rec.flushes(), 1);
  rec.breakConnection();
  const auto written = w.write("more");
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().is(http::ErrClientGone));
}

// 16 kbit/s is 2000 bytes a second, pieces of 500 bytes. What had to wait is flushed as
// soon as it is written, and what went at once is flushed before the next wait; what
// never waited stays in the buffer, so a small answer still leaves whole.
TEST(SlowWriter, FlushesWhatTheBucketHeldBack) {
  const struct {
    const char* name;
    double rate;
    std::chrono::milliseconds saved;  // time passed before the write
    std::size_t bytes;
    std::vector<std::size_t> flushedAt;
  } cases[] = {
      {"every piece waits", 2000, std::chrono::milliseconds(0), 2000, {500, 1000, 1500, 2000}},
      {"the first piece was saved up", 2000, std::chrono::milliseconds(250), 1500, {500, 1000, 1500}},
      {"a short last piece", 2000, std::chrono::milliseconds(0), 1200, {500, 1000, 1200}},
      {"nothing waits", 2'500'000, std::chrono::milliseconds(1000), 20'000, {}},
  };
  for (const auto& c : cases) {
    SteppedTime time;
    time.runFree();
    auto bucket = std::make_shared<Bucket>(c.rate, time);
    time.advance(c.saved);
    FlushRecorder rec;
    SlowWriter w(rec, bucket, {});
    ASSERT_TRUE(w.write(std::string(c.bytes, 'x'))) << c.name;
    EXPECT_EQ(rec.body().size(), c.bytes) << c.name;
    EXPECT_EQ(rec.flushedAt, c.flushedAt) << c.name;
  }
}

// Over a real connection at 16 kbit/s: the header and the first 500-byte piece of a file
// reach the client as soon as the bucket holds 500 bytes, and each further quarter second
// lets one more piece out, not a connection buffer's worth at a time.
TEST(SlowWriter, EachPieceReachesTheSocketAsTheBucketAllows) {
  testing::TempDir dir;
  const std::string path = dir / "segment.ts";
  std::string content(64 * 1024, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(testing::writeFile(path, content));
  SteppedTime time;
  auto bucket = std::make_shared<Bucket>(2000, time);
  testing::LoopbackServer s([&](http::Request& r, http::ResponseWriter& inner) {
    SlowWriter w(inner, bucket, r.stopToken());
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    w.header().set("Content-Length", std::to_string(content.size()));
    (void)w.sendFile(fd, 0, content.size());
    ::close(fd);
  });
  testing::Client c(s.addr());
  ASSERT_TRUE(c.send("GET /segment.ts HTTP/1.1\r\nHost: a\r\n\r\n"));

  std::string got;
  // Reads what has come so far, waiting at most `ms` for the first byte of it.
  auto readSome = [&](int ms) {
    pollfd p{.fd = c.fd(), .events = POLLIN, .revents = 0};
    if (::poll(&p, 1, ms) <= 0) return;
    char buf[4096];
    const long n = ::recv(c.fd(), buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
  };
  auto bodyBytes = [&]() -> std::size_t {
    const auto end = got.find("\r\n\r\n");
    return end == std::string::npos ? 0 : got.size() - end - 4;
  };

  time.advance(std::chrono::milliseconds(250));
  ASSERT_TRUE(testing::eventually([&] {
    readSome(5);
    return bodyBytes() >= 500;
  })) << "the header and the first piece wait in the buffer";
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got.substr(0, 40);
  EXPECT_NE(got.find("Content-Length: 65536\r\n"), std::string::npos);
  readSome(50);
  EXPECT_EQ(bodyBytes(), 500u) << "the time has not moved: no more tokens";

  time.advance(std::chrono::milliseconds(250));
  ASSERT_TRUE(testing::eventually([&] {
    readSome(5);
    return bodyBytes() >= 1000;
  }));
  readSome(50);
  EXPECT_EQ(bodyBytes(), 1000u);

  time.runFree();
  ASSERT_TRUE(testing::eventually([&] {
    readSome(5);
    return bodyBytes() >= content.size();
  }));
  EXPECT_EQ(got.substr(got.size() - content.size()), content);
}

TEST(BucketFor, ReusesTheBucketOfTheSameRate) {
  auto a = bucketFor("aaaa0001", 2000);
  EXPECT_EQ(a->rate(), 250'000);
  EXPECT_EQ(bucketFor("aaaa0001", 2000), a);
  EXPECT_NE(bucketFor("bbbb0002", 2000), a) << "each guest has its own";
  auto faster = bucketFor("aaaa0001", 4000);
  EXPECT_NE(faster, a);
  EXPECT_EQ(faster->rate(), 500'000);
  EXPECT_EQ(bucketFor("aaaa0001", 4000), faster);
}

}  // namespace
}  // namespace vimbrel::devices
