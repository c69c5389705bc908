// watched.json as kept under tests/data/state: days of two profiles with titles, first
// viewings and hours, written as the history saves it, read back by the server's
// history at start and written again unchanged by its flush.
#include <gtest/gtest.h>

#include "json/json.h"
#include "server/history/history.h"
#include "server/history/watched.h"
#include "server/history_testing.h"
#include "server/server.h"
#include "support/fake_clock.h"
#include "support/state_files.h"
#include "support/temp_dir.h"

namespace vimbrel::server {
namespace {

using namespace historytest;

constexpr std::int64_t kNow = 1741552200;  // 2025-03-09 21:30:00 in Berlin

WatchedData history() {
  WatchedData d;
  d.profiles[""]["2025-03-08"] = {{{"movie:heat:1995", 5400.5}, {"show:dark", 1200}},
                                  {{"movie:heat:1995", 1741455000}, {"show:dark", 1741462000}},
                                  {{"10", 600}, {"2", 5400.5}, {"23", 600}}};
  d.profiles[""]["2025-03-09"] = {{{"show:dark", 0.25}}, {}, {}};
  d.profiles["a1b2c3d4e5f6"]["2021-01-31"] = {{{"movie:שעת האפס:2020", 100}},
                                              {{"movie:שעת האפס:2020", 1612100000}},
                                              {{"14", 100}}};
  return d;
}

TEST(WatchedStateFile, TheHistorysEncodingWritesTheKeptBytes) {
  auto text = json::encode(history());
  ASSERT_TRUE(text);
  testing::expectStateFile("watched.json", *text);
}

TEST(WatchedStateFile, TheKeptBytesLoadAndFlushUnchanged) {
  TimeZone tz{"Europe/Berlin"};
  testing::TempDir data;
  testing::putStateFile("watched.json", data.path());
  std::int64_t now = kNow;
  testing::SecondsClock<std::int64_t> clock{now};
  ManualTimer timer{[&] { return now; }};
  Server::Parts parts;
  parts.clock = &clock;
  parts.watchedLater = &timer;
  auto made = Server::create(data.path(), "CP1255", 8686, web::Files::embedded(), Config{}, std::move(parts));
  ASSERT_TRUE(made.has_value()) << made.error().message();
  auto& s = **made;
  ASSERT_EQ(s.history().watched(), history());
  // A profile moved onto itself keeps its days and leaves the history to be written.
  s.history().moveProfile("", "");
  s.history().flush();
  EXPECT_EQ(readFile(data / "watched.json").value_or(""), testing::keptStateFile("watched.json"));
}

}  // namespace
}  // namespace vimbrel::server
