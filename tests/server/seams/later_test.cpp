// The server's way of running work later (TaskLater): one of the server's background
// tasks waits its time and runs the work; a server going away cuts the wait short, so the
// work still runs before the server's stores go, and takes no more work after that.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "server/seams/later.h"
#include "server/watching.h"

namespace vimbrel::server {
namespace {

using namespace std::chrono_literals;

TEST(TaskLater, TheWorkRunsOnceItsWaitHasPassed) {
  Watching tasks;
  TaskLater later(tasks);
  std::promise<void> ran;
  ASSERT_TRUE(later.runAfter(10ms, [&] { ran.set_value(); }));
  // A long bound: it only catches a task that never runs.
  EXPECT_EQ(ran.get_future().wait_for(60s), std::future_status::ready);
}

TEST(TaskLater, AServerGoingAwayRunsTheWaitingWorkAtOnceAndTakesNoMore) {
  Watching tasks;
  TaskLater later(tasks);
  std::atomic<int> ran{0};
  ASSERT_TRUE(later.runAfter(std::chrono::hours(1), [&] { ++ran; }));
  EXPECT_EQ(ran.load(), 0);
  tasks.close();  // waits for every task to end
  EXPECT_EQ(ran.load(), 1);
  EXPECT_FALSE(later.runAfter(0ms, [&] { ++ran; }));
  EXPECT_EQ(ran.load(), 1);
}

}  // namespace
}  // namespace vimbrel::server
