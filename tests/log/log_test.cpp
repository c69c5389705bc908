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

// A file name or a client's text must not steer the terminal that shows the log, nor
// forge a line: control characters and bytes outside UTF-8 are written as \xNN. Valid
// UTF-8 text and backslashes stay as they are.
TEST_F(Log, ControlCharactersAreWrittenEscaped) {
  setStandardError(false);
  struct Case {
    std::string message, written;
  };
  const std::vector<Case> cases = {
      {"scan: Film\x1b[2J.mkv", "scan: Film\\x1b[2J.mkv\n"},
      {"bell\a del\x7f nul" + std::string(1, '\0') + "end", "bell\\x07 del\\x7f nul\\x00end\n"},
      {"tab\there", "tab\\x09here\n"},
      {"one\n2026/01/01 10:00:00 forged\n", "one\\x0a2026/01/01 10:00:00 forged\n"},
      {"two line feeds\n\n", "two line feeds\\x0a\n"},
      {"\r\x08", "\\x0d\\x08\n"},
      {"C1 CSI \xc2\x9b"
       "2J and NEL \xc2\x85",
       "C1 CSI \\xc2\\x9b2J and NEL \\xc2\\x85\n"},
      {"lone \x9b and Latin-1 caf\xe9 and cut \xe2\x82", "lone \\x9b and Latin-1 caf\\xe9 and cut \\xe2\\x82\n"},
      {"UTF-8 stays: caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac \xc2\xa0",
       "UTF-8 stays: caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac \xc2\xa0\n"},
      {"a backslash \\x1b stays", "a backslash \\x1b stays\n"},
  };
  std::vector<std::string> heard;
  addSink([&](std::string_view l) { heard.emplace_back(l.substr(20)); });
  for (const Case& c : cases) line(c.message);
  ASSERT_EQ(heard.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(heard[i], cases[i].written) << i;
}

}  // namespace
}  // namespace vimbrel::log
