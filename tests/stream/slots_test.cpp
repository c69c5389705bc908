// The slot table: the limits in all and per client, and a release that counts once.
#include "stream/slots.h"

#include <gtest/gtest.h>

#include <string>
#include <atomic>
#include <thread>
#include <vector>

namespace vimbrel::stream {
namespace {

// The share is passed in by the caller and counted per key, so a full client leaves room for
// others. The closing 3 pins the value of kSlotsPerDevice.
TEST(Slots, AClientGetsItsShareAndNoMore) {
  Slots slots;
  // A slot is given back when its object is destroyed, so the vector is what keeps them taken. It
  // is declared after the table and therefore destroyed before it.
  std::vector<Slot> held;
  for (int i = 0; i < kSlotsPerDevice; ++i) {
    auto s = slots.take("device:abcdefgh", kSlotsPerDevice);
    ASSERT_TRUE(s) << i;
    held.push_back(std::move(*s));
  }
  EXPECT_FALSE(slots.take("device:abcdefgh", kSlotsPerDevice));
  // Another client is not held back by the first one's share.
  EXPECT_TRUE(slots.take("device:12345678", kSlotsPerDevice));
  EXPECT_EQ(slots.heldBy("device:abcdefgh"), 3);
}

// Every key is new, so no client's own share is ever reached and only the limit in all can refuse.
TEST(Slots, TheNinthConversionWaitsWhateverItsClient) {
  Slots slots;
  std::vector<Slot> held;
  for (int i = 0; i < kSlotsTotal; ++i) {
    auto s = slots.take("device:" + std::to_string(i), kSlotsPerDevice);
    ASSERT_TRUE(s) << i;
    held.push_back(std::move(*s));
  }
  EXPECT_FALSE(slots.take("device:new", kSlotsPerDevice));
  // Destroying the slot frees its place, without a call to release.
  held.pop_back();
  EXPECT_TRUE(slots.take("device:new", kSlotsPerDevice));
}

TEST(Slots, AReleaseCountsOnceHoweverOftenItIsCalled) {
  Slots slots;
  auto a = slots.take("guest:g1", kSlotsPerGuest);
  auto b = slots.take("guest:g1", kSlotsPerGuest);
  ASSERT_TRUE(a && b);
  a->release();
  a->release();
  EXPECT_FALSE(a->held());
  EXPECT_EQ(slots.inUse(), 1);
  EXPECT_EQ(slots.heldBy("guest:g1"), 1);
  Slot moved = std::move(*b);
  b->release();  // the moved-from slot holds nothing
  EXPECT_EQ(slots.inUse(), 1);
  moved.release();
  EXPECT_EQ(slots.inUse(), 0);
  EXPECT_EQ(slots.heldBy("guest:g1"), 0);
}

// Were the target's old slot merely overwritten, its place would be lost for good and the count
// would stay at 2.
TEST(Slots, AnAssignmentGivesBackWhatTheTargetHeld) {
  Slots slots;
  auto a = slots.take("k", 3);
  auto b = slots.take("k", 3);
  ASSERT_TRUE(a && b);
  *a = std::move(*b);
  EXPECT_EQ(slots.inUse(), 1);
}

TEST(Slots, ALimitOfZeroTakesNothing) {
  Slots slots;
  EXPECT_FALSE(slots.take("guest:x", 0));
  EXPECT_EQ(slots.inUse(), 0);
}

// Sixteen threads share four keys, so four of them compete for each key's share.
TEST(Slots, ManyThreadsNeverTakeMoreThanTheTable) {
  Slots slots;
  std::atomic<int> most{0};
  std::atomic<int> now{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        auto s = slots.take("device:" + std::to_string(t % 4), kSlotsPerDevice);
        if (!s) continue;
        // Counted after the take and uncounted before the slot is destroyed, so this never exceeds
        // what is really held.
        const int n = ++now;
        int seen = most.load();
        // A failed exchange reloads seen, so the loop ends once this count or a higher one is
        // recorded.
        while (n > seen && !most.compare_exchange_weak(seen, n)) {
        }
        --now;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_LE(most.load(), kSlotsTotal);
  EXPECT_EQ(slots.inUse(), 0);
}

}  // namespace
}  // namespace vimbrel::stream
