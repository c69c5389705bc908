// The limits per client address: a flood from one address is cut at its limit without
// harm to the records, the table of addresses stays bounded, and time lets them in again.
#include "connect_service/rate_limits.h"

#include <gtest/gtest.h>

#include "service_rig.h"

namespace vimbrel::connect_service::testing {
namespace {

TEST(ConnectServiceRateLimits, AFloodFromOneAddressIsCutAtItsLimit) {
  ServiceRig rig;
  const TestServer a = TestServer::make(1);
  int stored = 0;
  int busy = 0;
  for (int i = 0; i < 10'000; ++i) {
    auto r = rig.post("/v1/register", a.registerJson(kStart - 200 + i, "a:" + std::to_string(i)), "192.0.2.9:5000");
    if (r.status() == 200) {
      ++stored;
    } else {
      ASSERT_EQ(r.status(), 429) << i << " " << r.body();
      EXPECT_EQ(r.sentHeader("Retry-After"), "60");
      EXPECT_EQ(member(r.body(), "error"), "too many requests; wait a minute");
      ++busy;
    }
  }
  EXPECT_EQ(stored, 30);
  EXPECT_EQ(busy, 10'000 - 30);
  EXPECT_EQ(rig.service().limitedAddresses(), 1u);
  EXPECT_EQ(rig.find(a), "a:29");
  // Another address is not held back by the first one's flood.
  EXPECT_EQ(rig.post("/v1/forget", a.forgetJson(kStart - 180), "192.0.2.10:5000").status(), 400);

  rig.clock().advance(std::chrono::seconds(60));
  const std::int64_t now = rig.clock().unixSeconds();
  auto again = rig.post("/v1/register", a.registerJson(now, "a:later"), "192.0.2.9:5000");
  EXPECT_EQ(again.status(), 200) << again.body();
  EXPECT_EQ(rig.find(a), "a:later");
}

TEST(ConnectServiceRateLimits, KindsAreCountedApart) {
  ServiceOptions options;
  options.limits.change.count = 2;
  options.limits.lookup.count = 3;
  options.limits.report.count = 1;
  ServiceRig rig(options);
  const TestServer a = TestServer::make(1);
  EXPECT_EQ(rig.post("/v1/register", a.registerJson(kStart, "x")).status(), 200);
  EXPECT_EQ(rig.post("/v1/register", a.registerJson(kStart + 1, "y")).status(), 200);
  EXPECT_EQ(rig.post("/v1/forget", a.forgetJson(kStart + 2)).status(), 429);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rig.get("/v1/record?id=" + a.id).status(), 200);
  EXPECT_EQ(rig.post("/v1/find", a.findJson()).status(), 429);
  EXPECT_EQ(rig.post("/v1/report", "{}").status(), 200);
  EXPECT_EQ(rig.post("/v1/report", "{}").status(), 429);
  // A report's limit is an hour's: a minute gives the others back, not it.
  rig.clock().advance(std::chrono::minutes(1));
  EXPECT_EQ(rig.post("/v1/find", a.findJson()).status(), 200);
  EXPECT_EQ(rig.post("/v1/report", "{}").status(), 429);
  rig.clock().advance(std::chrono::hours(1));
  EXPECT_EQ(rig.post("/v1/report", "{}").status(), 200);
}

TEST(ConnectServiceRateLimits, TheTableOfAddressesStaysBounded) {
  LimitOptions options;
  options.maxAddresses = 10'000;
  RateLimits limits(options);
  auto t = std::chrono::steady_clock::time_point(std::chrono::hours(1000));
  for (int i = 0; i < 10'000; ++i) {
    ASSERT_TRUE(
        limits.allow("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256), RequestKind::lookup, t));
  }
  EXPECT_EQ(limits.size(), 10'000u);
  // Full of addresses that asked just now: a new one is refused, the known ones go on.
  EXPECT_FALSE(limits.allow("192.0.2.1", RequestKind::lookup, t));
  EXPECT_TRUE(limits.allow("10.0.0.1", RequestKind::lookup, t));
  EXPECT_EQ(limits.size(), 10'000u);
  // Once their buckets have filled again, they make room.
  t += std::chrono::minutes(1);
  EXPECT_TRUE(limits.allow("192.0.2.1", RequestKind::lookup, t));
  EXPECT_LE(limits.size(), 10'000u);
  EXPECT_TRUE(limits.allow("192.0.2.2", RequestKind::lookup, t));
}

TEST(ConnectServiceRateLimits, ClientsAreCountedByAddressAndIPv6ByNetwork) {
  struct Row {
    std::string a, b;
    bool same;
  };
  const Row rows[] = {
      {"192.0.2.1", "192.0.2.1", true},
      {"192.0.2.1", "192.0.2.2", false},
      {"192.0.2.1", "::ffff:192.0.2.1", true},
      {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:ffff", true},
      {"2001:db8:1:2::1", "2001:db8:1:3::1", false},
      {"2001:DB8:1:2::1", "2001:db8:1:2::9", true},
      {"not an address", "not an address", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.a + " / " + row.b);
    EXPECT_EQ(clientKey(row.a) == clientKey(row.b), row.same) << clientKey(row.a) << " " << clientKey(row.b);
  }
  // Through the service: the second address of a network finds the first one's bucket spent.
  ServiceOptions options;
  options.limits.lookup.count = 1;
  ServiceRig rig(options);
  EXPECT_EQ(rig.get("/v1/record?id=" + std::string(64, 'a'), "[2001:db8::1]:5000").status(), 404);
  EXPECT_EQ(rig.get("/v1/record?id=" + std::string(64, 'a'), "[2001:db8::2]:5000").status(), 429);
  EXPECT_EQ(rig.get("/v1/record?id=" + std::string(64, 'a'), "[2001:db8:0:1::2]:5000").status(), 404);
}

TEST(ConnectServiceRateLimits, ABucketFillsAtItsRate) {
  LimitOptions options;
  options.change = Limit{30, std::chrono::minutes(1)};
  RateLimits limits(options);
  auto t = std::chrono::steady_clock::time_point(std::chrono::hours(5));
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(limits.allow("a", RequestKind::change, t));
  EXPECT_FALSE(limits.allow("a", RequestKind::change, t));
  t += std::chrono::seconds(2);  // one request's worth
  EXPECT_TRUE(limits.allow("a", RequestKind::change, t));
  EXPECT_FALSE(limits.allow("a", RequestKind::change, t));
}

}  // namespace
}  // namespace vimbrel::connect_service::testing
