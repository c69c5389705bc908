#include "log/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "log/testing.h"
#include "support/environment.h"

namespace vimbrel::log {
namespace {

class Log : public ::testing::Test {
 protected:
  void SetUp() override { testing::reset(); }
  void TearDown() override { testing::reset(); }
};

TEST_F(Log, StampIsLocalDateAndTimeToTheSecond) {
  ::vimbrel::testing::TimeZone zone("UTC");
  EXPECT_EQ(stamp(0), "1970/01/01 00:00:00 ");
  EXPECT_EQ(stamp(1781507734), "2026/06/15 07:15:34 ");
  zone.set("Europe/Berlin");  // summer time: two hours ahead
  EXPECT_EQ(stamp(1781507734), "2026/06/15 09:15:34 ");
}

TEST_F(Log, SinksHearWholeLinesUntilRemoved) {
  setStandardError(false);
  std::vector<std::string> first, second;
  const int a = addSink([&](std::string_view l) { first.emplace_back(l); });
  addSink([&](std::string_view l) { second.emplace_back(l); });
  line("one");
  line("two\n");
  line("");
  removeSink(a);
  logf("three %d", 3);
  const std::string now = stamp(std::time(nullptr)).substr(0, 10);  // the date; the seconds may move on
  ASSERT_EQ(first.size(), 3u);
  ASSERT_EQ(second.size(), 4u);
  const std::vector<std::string> want = {"one\n", "two\n", "\n", "three 3\n"};
  for (std::size_t i = 0; i < second.size(); ++i) {
    EXPECT_EQ(second[i].substr(0, 10), now);
    EXPECT_EQ(second[i].substr(20), want[i]);
    if (i < first.size()) {
      EXPECT_EQ(first[i], second[i]);
    }
  }
}

}  // namespace
}  // namespace vimbrel::log
