/*
 * Checks the sliding-window call limit with made-up times, so nothing sleeps: first the count for
 * one key, then the cap on how many keys the table holds.
 */
#include "server/tv_allow.h"

#include <gtest/gtest.h>

namespace vimbrel::server {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(TvAllow, TheWindowSlides) {
  CallTimes table;
  Clock::time_point t0{};
  for (int i = 0; i < 30; ++i) EXPECT_TRUE(tvAllow(table, "device:a", 30, 60s, t0 + i * 1s)) << i;
  EXPECT_FALSE(tvAllow(table, "device:a", 30, 60s, t0 + 59s)) << "the 31st inside the minute";
  EXPECT_TRUE(tvAllow(table, "device:b", 30, 60s, t0 + 59s)) << "another key counts apart";
  // The first event (at t0) leaves the window at t0+60s; one more is allowed then, no more.
  EXPECT_TRUE(tvAllow(table, "device:a", 30, 60s, t0 + 60s));
  EXPECT_FALSE(tvAllow(table, "device:a", 30, 60s, t0 + 60s));
  // Left are the events at 1 to 29 s and the one at 60 s. The refused calls at 59 s and 60 s were
  // not stored.
  EXPECT_EQ(table["device:a"].size(), 30u);
}

TEST(TvAllow, AFullTableDropsIdleKeysAndRefusesWhenAllAreBusy) {
  CallTimes table;
  Clock::time_point t0{};
  for (std::size_t i = 0; i < maxCallKeys; ++i) ASSERT_TRUE(tvAllow(table, "k" + std::to_string(i), 5, 60s, t0));
  EXPECT_FALSE(tvAllow(table, "new", 5, 60s, t0 + 10s)) << "every key still has events in the window";
  EXPECT_EQ(table.size(), maxCallKeys);
  EXPECT_TRUE(tvAllow(table, "k1", 5, 60s, t0 + 10s)) << "a known key is still counted";
  // At 61 s the events from t0 have expired, while k1's from 10 s is 51 s old and still counts.
  EXPECT_TRUE(tvAllow(table, "new", 5, 60s, t0 + 61s)) << "idle keys are cleared for a new one";
  EXPECT_EQ(table.size(), 2u) << "k1 (used at 10 s) stays beside the new key";
}

}  // namespace
}  // namespace vimbrel::server
