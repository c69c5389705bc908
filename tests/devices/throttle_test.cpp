#include "devices/throttle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/http_testing.h"

namespace vimbrel::devices {
namespace {

using std::chrono::steady_clock;
using vimbrel::testing::Recorder;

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
