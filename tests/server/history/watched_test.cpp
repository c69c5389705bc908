// The watched history: recording, pruning, forgetting and moving on the data itself;
// then on a server over a data folder, fed by progress reports, with a timer the tests
// fire by hand: the timed flush, the flush at quit, their order, a failed write, loading
// damaged files, and a server process killed while it records.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <thread>

#include "server/history/history.h"
#include "server/history/watched.h"
#include "server/history_testing.h"
#include "server/server.h"
#include "support/fake_clock.h"
#include "support/http_testing.h"
#include "support/log_capture.h"
#include "support/make_server.h"
#include "support/temp_dir.h"

namespace vimbrel::server {
namespace {

using namespace historytest;
using namespace std::chrono_literals;
using testing::Recorder;

constexpr std::int64_t kStart = 1741552200;  // 2025-03-09 21:30:00 in Berlin
// This instant and the next are twenty seconds apart. A ten-second stretch counted here began at
// 23:59:40, and one counted at kAfterMidnight began at exactly 00:00:00, so neither stretch lies
// across midnight.
constexpr std::int64_t kBeforeMidnight = 1741561190;  // 2025-03-09 23:59:50
constexpr std::int64_t kAfterMidnight = 1741561210;   // 2025-03-10 00:00:10

// The arguments follow WatchDay's own order: seconds by title, the second each title's first
// viewing began, then seconds by local hour. The hour keys are plain numbers as text, "0" to "23"
// without a leading zero.
WatchDay day(std::map<std::string, double> s, std::map<std::string, std::int64_t> at,
             std::map<std::string, double> h) {
  return WatchDay{std::move(s), std::move(at), std::move(h)};
}

// ---- The data ----

class History : public ::testing::Test {
 protected:
  // Day and hour keys come from local time, so the expected values hold only in this zone. Under
  // UTC, kStart would fall in hour 20 instead of 21.
  TimeZone tz{"Europe/Berlin"};
  WatchedData d;
};

TEST_F(History, AStretchCountsForItsTitleAndHourAndMarksWhenItBegan) {
  // The time passed in is the end of the stretch. The seconds keep their fraction, 30.75 + 45 =
  // 75.75, while the beginning is taken from the whole seconds alone, kStart - 30.
  ASSERT_TRUE(recordWatched(d, "p1", "show:dark", kStart, 30.75));
  ASSERT_TRUE(recordWatched(d, "p1", "show:dark", kStart + 60, 45));
  ASSERT_TRUE(recordWatched(d, "p1", "movie:heat:1995", kStart + 3600, 10));
  // The first stretch of a title began its whole seconds before it was counted; later
  // stretches leave that time alone. 22:30 is the next hour.
  EXPECT_EQ(d.profiles["p1"], (WatchDays{{"2025-03-09", day({{"movie:heat:1995", 10}, {"show:dark", 75.75}},
                                                            {{"movie:heat:1995", kStart + 3600 - 10}, {"show:dark", kStart - 30}},
                                                            {{"21", 75.75}, {"22", 10}})}}));
}

TEST_F(History, AFortyFirstTitleOfADayIsNotRecordedButTheFortyKeepCounting) {
  // All forty stretches fall in hour 21, which makes 40 * 5 = 200 seconds there. The limit counts
  // titles, not stretches.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(recordWatched(d, "", "show:s" + std::to_string(i), kStart, 5));
  // A refused stretch must leave no trace. If its seconds were added to the hour before the title
  // was turned away, hour 21 would hold 205 instead of 200.
  EXPECT_FALSE(recordWatched(d, "", "show:late", kStart, 5));
  const WatchDay& today = d.profiles[""]["2025-03-09"];
  EXPECT_EQ(today.s.size(), 40u);
  EXPECT_FALSE(today.s.contains("show:late"));
  EXPECT_FALSE(today.at.contains("show:late"));
  EXPECT_EQ(today.h.at("21"), 200);

  // kStart + 1800 is exactly 22:00:00, so the 20 seconds go to hour 22 although they were watched
  // before it. The title was among the forty, so it grows from 5 to 25.
  ASSERT_TRUE(recordWatched(d, "", "show:s7", kStart + 1800, 20));
  EXPECT_EQ(d.profiles[""]["2025-03-09"].s.at("show:s7"), 25);
  EXPECT_EQ(d.profiles[""]["2025-03-09"].h.at("22"), 20);
}

// A stretch goes whole to the day and hour in which it is counted, and the same title gets a first
// viewing of its own on each day. Midnight's hour is written "0".
TEST_F(History, MidnightSplitsTheDaysAndTheHours) {
  ASSERT_TRUE(recordWatched(d, "", "show:dark", kBeforeMidnight, 10));
  ASSERT_TRUE(recordWatched(d, "", "show:dark", kAfterMidnight, 10));
  EXPECT_EQ(d.profiles[""], (WatchDays{{"2025-03-09", day({{"show:dark", 10}}, {{"show:dark", kBeforeMidnight - 10}}, {{"23", 10}})},
                                      {"2025-03-10", day({{"show:dark", 10}}, {{"show:dark", kAfterMidnight - 10}}, {{"0", 10}})}}));
}

TEST_F(History, GuestsNothingAndNoTitleRecordNothing) {
  struct Case {
    const char* profile;
    const char* title;
    double seconds;
  };
  // NaN and infinity need checks of their own, since a test for seconds above zero lets infinity
  // through. 1e300 is finite but far beyond any viewing, and added once it would swamp the total
  // for good.
  for (const Case& c : {Case{"guest:g1234567", "show:dark", 30}, Case{"", "show:dark", 0}, Case{"", "show:dark", -5},
                        Case{"", "show:dark", std::nan("")}, Case{"", "show:dark", INFINITY},
                        Case{"", "show:dark", 1e300}, Case{"", "", 30}}) {
    EXPECT_FALSE(recordWatched(d, c.profile, c.title, kStart, c.seconds)) << c.profile << " " << c.title << " " << c.seconds;
  }
  // The cases share one d, so this also shows that no refused call created an empty profile or day
  // on its way out.
  EXPECT_TRUE(d.profiles.empty());
}

// Pruning happens when recording adds a date the profile did not have, and it then sweeps all
// profiles, not just the one being recorded. The date keys are year-month-day, so their order as
// text is their order in time.
TEST_F(History, ANewDayPrunesOldDaysOfEveryProfileAndDropsEmptyProfiles) {
  // kStart's local date less 2196 days is 2019-03-05: that day stays, the one before goes.
  d.profiles["a"] = {{"2019-03-04", day({{"show:x", 1}}, {}, {})}, {"2019-03-05", day({{"show:x", 2}}, {}, {})}};
  // This profile has nothing but an old day, so pruning empties it and its key must go too.
  d.profiles["b"] = {{"2018-01-01", day({{"show:y", 3}}, {}, {})}};
  d.profiles["c"] = {{"2025-03-09", day({{"show:z", 4}}, {}, {})}};

  // A day that already exists prunes nothing.
  ASSERT_TRUE(recordWatched(d, "c", "show:z", kStart, 1));
  EXPECT_EQ(d.profiles.size(), 3u);

  // Profile "a" has no entry for today yet, so this call creates one and starts the sweep. It
  // removes the old day of "a" itself and, in the same pass, the whole of "b".
  ASSERT_TRUE(recordWatched(d, "a", "show:x", kStart, 1));
  EXPECT_FALSE(d.profiles.contains("b"));
  ASSERT_TRUE(d.profiles.contains("a"));
  std::vector<std::string> dates;
  for (const auto& [date, unused] : d.profiles["a"]) dates.push_back(date);
  EXPECT_EQ(dates, (std::vector<std::string>{"2019-03-05", "2025-03-09"}));
  // 4 seconds at the start and 1 from the call that pruned nothing; the sweep leaves recent days
  // as they were.
  EXPECT_EQ(d.profiles["c"]["2025-03-09"].s.at("show:z"), 5);
}

TEST_F(History, ForgettingTitlesKeepsTheHoursAndTheDays) {
  d.profiles[""] = {{"2025-03-09", day({{"show:dark", 10}}, {{"show:dark", 5}}, {{"21", 10}})}};
  d.profiles["p"] = {{"2025-03-08", day({{"show:dark", 1}, {"movie:heat:1995", 2}}, {}, {{"3", 3}})}};
  // The result tells whether anything was removed. A title that no day holds gives false and
  // leaves the data as it was.
  EXPECT_FALSE(forgetWatchedTitles(d, {"show:other"}));
  ASSERT_TRUE(forgetWatchedTitles(d, {"show:dark"}));
  // The title leaves both s and at, but its 10 seconds stay in hour 21. The hours are not kept by
  // title, so they cannot be taken back, and the day must stay even with no title left.
  EXPECT_EQ(d.profiles[""], (WatchDays{{"2025-03-09", day({}, {}, {{"21", 10}})}}));
  EXPECT_EQ(d.profiles["p"], (WatchDays{{"2025-03-08", day({{"movie:heat:1995", 2}}, {}, {{"3", 3}})}}));
}

// A move never merges: the days of the target are replaced whole, so "b" loses its 2025-01-01 when
// "a" is moved onto it. The source key disappears in each successful move.
TEST_F(History, MovingReplacesTheTargetOrDrops) {
  const WatchDays mine{{"2025-03-09", day({{"show:dark", 10}}, {}, {})}};
  const WatchDays theirs{{"2025-01-01", day({{"show:x", 1}}, {}, {})}};
  struct Case {
    const char* name;
    std::string from, to;
    // True means that the data changed, which includes days that were dropped. It is false only
    // for the source without history, and there the target must keep its own days rather than be
    // replaced by nothing.
    bool moved;
    std::map<std::string, WatchDays> after;
  };
  const Case cases[] = {
      {"OntoAProfileWithHistory", "a", "b", true, {{"b", mine}}},
      {"ToTheAnonymousViewer", "a", "", true, {{"", mine}, {"b", theirs}}},
      {"Dropped", "a", "-", true, {{"b", theirs}}},
      {"OntoAGuestKeyIsDropped", "a", "guest:g1", true, {{"b", theirs}}},
      {"FromAProfileWithoutHistory", "nobody", "b", false, {{"a", mine}, {"b", theirs}}},
  };
  for (const Case& c : cases) {
    WatchedData data;
    // Each case starts from a fresh copy, because a move consumes its source.
    data.profiles = {{"a", mine}, {"b", theirs}};
    EXPECT_EQ(moveWatchedDays(data, c.from, c.to), c.moved) << c.name;
    EXPECT_EQ(data.profiles, c.after) << c.name;
  }
}

// Hours sort as text, not as numbers, so "10" comes before "2". The maps at and h are left out of
// the output when they are empty, as for profile "p".
TEST_F(History, TheFileIsCompactWithKeysSortedAsText) {
  d.profiles[""] = {{"2025-03-09", day({{"show:dark", 1.5}}, {{"show:dark", 1741552169}}, {{"2", 1}, {"10", 0.5}})}};
  d.profiles["p"] = {{"2025-03-08", day({{"movie:heat:1995", 3}}, {}, {})}};
  EXPECT_EQ(*json::encode(d),
            R"({"v":1,"profiles":{"":{"2025-03-09":{"s":{"show:dark":1.5},"at":{"show:dark":1741552169},)"
            R"("h":{"10":0.5,"2":1}}},"p":{"2025-03-08":{"s":{"movie:heat:1995":3}}}}})");
}

TEST_F(History, DecodingTakesTheProfilesAndCleansWhatAHistoryNeverHolds) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::map<std::string, WatchDays>> profiles;  // nothing: refused
  };
  // Two kinds of bad input are told apart. A number out of range costs only its own entry: show:c
  // and hour 2 survive next to the dropped ones. A value of the wrong type, such as text for
  // seconds or a fraction for a time, refuses the whole input, as cut-off JSON does. Missing or
  // null profiles simply mean none.
  const Case cases[] = {
      {"AnotherVersionAndUnknownKeys",
       R"({"v":7,"extra":[1],"profiles":{"p":{"2025-03-09":{"s":{"show:dark":5},"x":true}}}})",
       std::map<std::string, WatchDays>{{"p", {{"2025-03-09", day({{"show:dark", 5}}, {}, {})}}}}},
      {"NoProfiles", R"({"v":1})", std::map<std::string, WatchDays>{}},
      {"NullProfiles", R"({"v":1,"profiles":null})", std::map<std::string, WatchDays>{}},
      {"AGuestAndNumbersNoViewingGives",
       R"({"profiles":{"guest:g1":{"2025-03-09":{"s":{"show:a":5}}},)"
       R"("":{"2025-03-09":{"s":{"show:a":-1,"show:b":1e300,"show:c":7},"h":{"1":-2,"2":3,"3":1e12}}}}})",
       std::map<std::string, WatchDays>{{"", {{"2025-03-09", day({{"show:c", 7}}, {}, {{"2", 3}})}}}}},
      {"NotJSON", "{\"v\":1,\"profiles\":{", std::nullopt},
      {"ProfilesNotAnObject", R"({"profiles":[1,2]})", std::nullopt},
      {"SecondsAsText", R"({"profiles":{"":{"2025-03-09":{"s":{"show:a":"5"}}}}})", std::nullopt},
      {"AFractionalTime", R"({"profiles":{"":{"2025-03-09":{"s":{},"at":{"show:a":1.5}}}}})", std::nullopt},
  };
  for (const Case& c : cases) {
    auto decoded = decodeWatched(c.bytes);
    if (!c.profiles) {
      EXPECT_FALSE(decoded.has_value()) << c.name;
      continue;
    }
    ASSERT_TRUE(decoded.has_value()) << c.name << ": " << decoded.error().message();
    // The version read is not carried over: input with 7 and input with no version at all both
    // come out as 1.
    EXPECT_EQ(decoded->v, 1) << c.name;
    EXPECT_EQ(decoded->profiles, *c.profiles) << c.name;
  }
}

// ---- On a server ----

class HistoryServer : public ::testing::Test {
 protected:
  // Only the folders and the index are made; no media file is written. This has to happen before
  // start(), which expects the library to hold the two indexed items.
  void SetUp() override {
    fs::create_directories(media + "/shows/Dark");
    writeIndex(data / "library.v2.json", {arrival, dark1});
  }

  // The server gets plain pointers to the fixture's clock and timer. To start a second server in
  // one test, call s.reset() first: the assignment below builds the new server before it destroys
  // the old one, and both would then work on the same data folder.
  void start(bool manualTimer = true) {
    Server::Parts parts;
    parts.clock = &fakeClock;
    if (manualTimer) parts.watchedLater = &timer;
    Config cfg;
    cfg.MediaDirs = std::vector<std::string>{media};
    s = ::vimbrel::testing::makeServer(data.path(), cfg, std::move(parts));
    ASSERT_TRUE(s);
    // An assertion that fails here ends only start(), not the test that called it.
    ASSERT_EQ(s->library().Size(), 2u);
  }

  // Calls the progress handler directly with a hand-made request, so neither a connection nor
  // routing is involved. The position is the viewer's place in the item in seconds; the time of
  // the report is whatever the fixture's clock shows.
  Recorder report(const media::Info& item, double pos) {
    http::Request r = testing::makeRequest({.method = "POST",
                                            .target = "/api/media/" + item.ID + "/progress",
                                            .headers = {{"Content-Type", "application/json"}},
                                            .body = R"({"pos":)" + *json::encode(pos) + "}"});
    Recorder rec;
    media::Item own = s->library().Get(item.ID);
    EXPECT_TRUE(own);
    // The lookup is checked first because the handler takes the item by reference. If the library
    // does not know the item, the test fails and the recorder comes back untouched.
    if (own) s->viewers().handleProgress(r, rec, *own);
    return rec;
  }
  // Two reports `step` seconds apart that count `step` seconds of the item.
  void watch(const media::Info& item, double from, double step) {
    // The first report only sets the starting point; the second one counts the step. Clock and
    // position must move together, and step should be a whole number, since the clock advances by
    // its integer part only.
    ASSERT_EQ(report(item, from).status(), 204);
    advance(static_cast<std::int64_t>(step));
    ASSERT_EQ(report(item, from + step).status(), 204);
  }
  // The load and the store are separate operations, so one thread alone may move the clock. Other
  // threads may read it meanwhile.
  void advance(std::int64_t seconds) { clock.store(clock.load() + seconds); }

  // Gives nothing both for a missing file and for one that does not decode, so asserting on the
  // result checks for both at once.
  std::optional<WatchedData> onDisk() {
    auto bytes = readFile(data / "watched.json");
    if (!bytes) return std::nullopt;
    WatchedData d;
    if (!json::decode(*bytes, d)) return std::nullopt;
    return d;
  }
  // A write puts a new file in place by a rename, which changes the inode. The same number before
  // and after therefore shows that nothing was written. 0 stands for no file.
  ino_t inode() {
    struct stat st{};
    return ::stat((data / "watched.json").c_str(), &st) == 0 ? st.st_ino : 0;
  }

  TimeZone tz{"Europe/Berlin"};
  testing::TempDir data;
  testing::TempDir root;
  // The order of these members matters: root has to exist before media, and media before the two
  // items whose paths are built from it.
  const std::string media = root / "media";
  const media::Info arrival = record(media + "/Arrival (2016).mp4", "Arrival", 2016);
  // The show's name gives the history key, "show:dark", not the episode title "Secrets". The film
  // above has no show and is kept by title and year as "movie:arrival:2016".
  const media::Info dark1 = record(media + "/shows/Dark/Dark S01E01.mkv", "Secrets", 0, "Dark");
  // Atomic: the crash test's child reads it from its server's threads.
  std::atomic<std::int64_t> clock{kStart};
  testing::SecondsClock<std::atomic<std::int64_t>> fakeClock{clock};
  // Reads the same clock as the server, so one advance() moves both the time of the reports and
  // the time at which flushes fall due.
  ManualTimer timer{[this] { return clock.load(); }};
  // Declared last and so destroyed first. The server may still use the clock and the timer while
  // it shuts down.
  std::unique_ptr<Server> s;
};

TEST_F(HistoryServer, ProgressReportsReachTheFileTwentySecondsAfterTheFirstChange) {
  start();
  ASSERT_EQ(report(dark1, 100).status(), 204);
  EXPECT_EQ(timer.scheduled(), 0) << "the first report counts no watch time";

  advance(30);
  // The position moved 30 seconds in 30 seconds, so this is the first change to the history. It
  // schedules the flush for kStart + 50; the report five seconds later must not push that back.
  ASSERT_EQ(report(dark1, 130).status(), 204);
  advance(5);
  ASSERT_EQ(report(dark1, 135).status(), 204);
  EXPECT_EQ(timer.scheduled(), 1) << "a burst of changes schedules one flush";

  advance(14);  // 19 s after the first change
  // The clock stands at kStart + 49, one second short of the due time.
  EXPECT_EQ(timer.fire(), 0);
  EXPECT_FALSE(fs::exists(data / "watched.json"));
  advance(1);
  EXPECT_EQ(timer.fire(), 1);

  const std::int64_t first = kStart + 30;
  WatchedData expected;
  // 30 and 5 seconds add up to 35. The viewing began 30 seconds before the first counted report,
  // which is kStart itself.
  expected.profiles[""] = {{"2025-03-09", day({{"show:dark", 35}}, {{"show:dark", first - 30}}, {{"21", 35}})}};
  EXPECT_EQ(onDisk(), expected);
  struct stat st{};
  ASSERT_EQ(::stat((data / "watched.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The next change schedules the next flush.
  advance(5);
  // Twenty seconds have passed since the report at 135, but the position moved by only 5, and 5
  // are counted. That gives the 40 expected further down.
  ASSERT_EQ(report(dark1, 140).status(), 204);
  EXPECT_EQ(timer.scheduled(), 2);

  // And a new server reads it all back.
  s.reset();
  // The second flush was scheduled but never fired, so the last 5 seconds can only have reached
  // the file when the old server was destroyed.
  start();
  expected.profiles[""]["2025-03-09"] = day({{"show:dark", 40}}, {{"show:dark", first - 30}}, {{"21", 40}});
  EXPECT_EQ(s->history().watched(), expected);
}

TEST_F(HistoryServer, TheFlushAtQuitWritesAtOnceAndTheTimerThenHasNothingToDo) {
  start();
  watch(arrival, 0, 40);
  ASSERT_FALSE(fs::exists(data / "watched.json"));
  s->history().flush();
  ASSERT_TRUE(onDisk());
  EXPECT_EQ(onDisk()->profiles[""]["2025-03-09"].s.at("movie:arrival:2016"), 40);

  const ino_t written = inode();
  advance(20);
  // The direct flush did not take the scheduled one back, so it still runs and counts as 1. It
  // finds no change since the last write and leaves the file alone.
  EXPECT_EQ(timer.fire(), 1);
  EXPECT_EQ(inode(), written) << "nothing new: the file is not written again";
  s->history().flush();
  EXPECT_EQ(inode(), written);
}

TEST_F(HistoryServer, AFlushAskedForWhileAnotherWritesWaitsForItAndWritesLast) {
  start();
  ASSERT_EQ(report(dark1, 0).status(), 204);
  double pos = 0;
  // Which of the two flushes gets ahead depends on how the threads happen to run, so the race is
  // repeated. Each round adds two seconds: pos is 2 after the first and 80 after the last.
  for (int round = 0; round < 40; ++round) {
    // A change schedules the timed flush; it runs on a thread of its own while another
    // change comes in and the quit flush is asked for.
    advance(1);
    pos += 1;
    ASSERT_EQ(report(dark1, pos).status(), 204);
    // Taking the flush removes it from the timer, so nothing else will run it. The result is
    // empty, and the assertion below fails, if the change scheduled nothing.
    std::function<void()> timed = timer.take();
    ASSERT_TRUE(timed);
    std::thread t(timed);
    advance(1);
    pos += 1;
    ASSERT_EQ(report(dark1, pos).status(), 204);
    s->history().flush();
    // The quit flush returned: everything up to now is in the file, whatever the timed
    // one still does.
    auto now = onDisk();
    ASSERT_TRUE(now);
    // The position started at 0 and each second of it was counted, so the total equals pos.
    EXPECT_EQ(now->profiles[""]["2025-03-09"].s.at("show:dark"), pos) << "round " << round;
    // The second check makes sense only once the timed flush has ended, because until then it
    // could still replace the file with an older state.
    t.join();
    EXPECT_EQ(onDisk(), s->history().watched()) << "an older snapshot never lands after a newer one, round " << round;
  }
}

TEST_F(HistoryServer, AWriteThatFailedIsWrittenByTheFlushAtQuit) {
  start();
  testing::LogCapture logs;
  // A folder in the file's place: the atomic rename over it fails.
  fs::create_directories(data / "watched.json/in-the-way");
  watch(dark1, 0, 30);
  advance(20);
  // The count says that the flush ran, not that it succeeded; the failure shows only in the log.
  ASSERT_EQ(timer.fire(), 1);
  bool logged = false;
  for (const auto& line : logs.lines()) logged = logged || line.starts_with("save watched: ");
  EXPECT_TRUE(logged);

  fs::remove_all(data / "watched.json");
  // No new viewing has come in since the failed write. The flush writes only because the failure
  // left the history marked as unsaved; had the mark been cleared before the rename succeeded, the
  // 30 seconds would be lost here.
  s->history().flush();
  ASSERT_TRUE(onDisk());
  EXPECT_EQ(onDisk()->profiles[""]["2025-03-09"].s.at("show:dark"), 30);
}

TEST_F(HistoryServer, TheServersOwnHistoryFollowsAProfileMove) {
  start();
  watch(dark1, 0, 30);
  s->viewers().readData([&](const profiles::UserData&) {
    // Profile deletion calls the move with the viewers' lock held, as here.
    s->history().moveProfile("", "p1");
    return 0;
  });
  WatchedData h = s->history().watched();
  // The old key itself must be gone, not left behind with no days.
  EXPECT_FALSE(h.profiles.contains(""));
  EXPECT_EQ(h.profiles["p1"]["2025-03-09"].s.at("show:dark"), 30);
}

// A damaged watched.json: what the history starts with, what is kept aside, and that the
// next flush writes a whole new file.
TEST_F(HistoryServer, ADamagedFileIsKeptAsideAndTheHistoryStartsEmpty) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
    // What watched.json.unreadable holds afterwards: its bytes, or its size for a file
    // moved aside, or a folder.
    std::optional<std::string> keptBytes;
    std::uint64_t keptSize = 0;
    bool keptFolder = false;
  };
  const std::string notJSON = "{\"v\":1,\"profiles\":{\"\":{\"2025-03-09\":";
  const std::string wrongShape = R"({"v":1,"profiles":{"":[1,2,3]}})";
  // One byte over the limit, the smallest size that is refused.
  const std::uint64_t huge = kMaxWatchedBytes + 1;
  const Case cases[] = {
      {"NotJSON", [&](const std::string& p) { writeFile(p, notJSON); }, notJSON},
      {"AnotherShape", [&](const std::string& p) { writeFile(p, wrongShape); }, wrongShape},
      {"TooLarge",
       [&](const std::string& p) {
         writeFile(p, "{");
         // Extending the file this way sets its size without writing that many bytes, so the case
         // stays quick.
         ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(huge)), 0);
       },
       std::nullopt, huge},
      {"AFolder", [&](const std::string& p) { fs::create_directories(p + "/x"); }, std::nullopt, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = data / "watched.json";
    // Either path may hold a plain file or a folder from the case before, hence the recursive
    // removal.
    fs::remove_all(path);
    fs::remove_all(path + ".unreadable");
    c.make(path);
    start();
    EXPECT_TRUE(s->history().watched().profiles.empty());
    if (c.keptBytes) {
      EXPECT_EQ(readFile(path + ".unreadable"), *c.keptBytes);
    } else if (c.keptSize) {
      EXPECT_EQ(fs::file_size(path + ".unreadable"), c.keptSize);
    } else if (c.keptFolder) {
      EXPECT_TRUE(fs::is_directory(path + ".unreadable/x"));
    }

    watch(dark1, 0, 30);
    s->history().flush();
    ASSERT_TRUE(onDisk());
    // Exactly 30: nothing of the damaged file, nor of the file written in the case before, may
    // have entered the new history.
    EXPECT_EQ(onDisk()->profiles[""]["2025-03-09"].s.at("show:dark"), 30);
    // The server has to be gone before the next case sets up its files, since its destruction can
    // still write to watched.json.
    s.reset();
  }
}

TEST_F(HistoryServer, ADamagedFileThatCannotBeCopiedAsideIsNeverWrittenOver) {
  const std::string path = data / "watched.json";
  for (const std::string& damaged : {std::string("{\"v\":1,\"profiles\":{"), std::string(R"({"v":1,"profiles":[]})")}) {
    SCOPED_TRACE(damaged);
    fs::remove_all(path + ".unreadable");
    writeFile(path, damaged);
    fs::create_directories(path + ".unreadable/x");  // where the copy would go: taken
    start();
    // Gives the flush something to write. Without a change the file would stay as it is anyway,
    // and the check below would prove nothing.
    watch(dark1, 0, 30);
    s->history().flush();
    EXPECT_EQ(readFile(path), damaged) << "the only copy of the history was replaced";
    s.reset();
  }
}

TEST_F(HistoryServer, AFileOfAnotherVersionLoadsAndIsWrittenBackAsVersionOne) {
  writeFile(data / "watched.json", R"({"v":7,"profiles":{"p":{"2030-01-01":{"s":{"show:dark":5},"odd":1}}}})");
  start();
  WatchedData h = s->history().watched();
  EXPECT_EQ(h.profiles["p"]["2030-01-01"].s.at("show:dark"), 5) << "a day from the future is kept";
  // This adds a new day, which sets off the pruning. The day in 2030 must survive it, because only
  // days that are too old are removed.
  watch(dark1, 0, 30);
  s->history().flush();
  const std::string bytes = *readFile(data / "watched.json");
  // The empty key of the anonymous viewer sorts before "p", so it comes first in the file.
  EXPECT_TRUE(bytes.starts_with(R"({"v":1,"profiles":{"":)")) << bytes;
  EXPECT_NE(bytes.find(R"("p":{"2030-01-01":{"s":{"show:dark":5}}})"), std::string::npos) << bytes;
  EXPECT_FALSE(fs::exists(data / "watched.json.unreadable"));
}

TEST_F(HistoryServer, ADestroyedServerWritesWhatTheTimerHadNotYet) {
  start();
  watch(dark1, 0, 30);
  // The timer is never fired, so the destructor alone can have written the file.
  s.reset();
  WatchedData d;
  ASSERT_TRUE(json::decode(*readFile(data / "watched.json"), d));
  EXPECT_EQ(d.profiles[""]["2025-03-09"].s.at("show:dark"), 30);
}

// A server process killed at a moment of its own choosing loses at most the history of
// the flush delay before the kill. The child runs the real timer, with the delay
// shortened to keep the test short; it reports every answered progress report over a
// pipe, each one counting one more second.
TEST_F(HistoryServer, AKilledServerLosesAtMostTheLastFlushDelay) {
  constexpr auto kDelay = 300ms;
  // Time for the flush itself and for the pipe, on a busy machine under the sanitizers.
  constexpr auto kSlack = 700ms;
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    fs::remove(data / "watched.json");
    fs::remove(data / "userdata.json");
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    // Output still buffered at the fork would be copied into the child and could then be printed
    // twice.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child never leaves this block: it loops until it is killed or ends through _exit, which
    // skips the destructors and the test framework's own ending. Codes 3, 4 and 5 tell in the
    // parent's message which step failed.
    if (pid == 0) {
      ::close(pipefd[0]);
      Server::Parts parts;
      parts.clock = &fakeClock;
      // No watchedLater is set here, so the server uses its own timer with this shorter delay in
      // real time, while the dates still come from the fake clock.
      parts.watchedFlushAfter = kDelay;
      Config cfg;
      cfg.MediaDirs = std::vector<std::string>{media};
      s = ::vimbrel::testing::makeServer(data.path(), cfg, std::move(parts));
      if (!s) ::_exit(3);
      for (std::uint32_t i = 0;; ++i) {
        // Clock and position both stand at i, so each report after the first counts one second.
        // These seconds pass as fast as the server answers, not in real time.
        clock.store(kStart + i);
        if (report(dark1, i).status() != 204) ::_exit(4);
        // Sent only after the answer, so a number read by the parent stands for a report already
        // handled. Writes this small to a pipe are never split, and the parent reads either a
        // whole number or nothing.
        if (::write(pipefd[1], &i, sizeof i) != sizeof i) ::_exit(5);
      }
    }
    ::close(pipefd[1]);
    // Reports answered, and when each arrived.
    std::vector<std::pair<std::uint32_t, std::chrono::steady_clock::time_point>> answered;
    // The kill is timed from the first answered report: a busy machine may take seconds
    // to start the child's server.
    const auto startBy = std::chrono::steady_clock::now() + 60s;
    auto killAt = startBy;
    // Between 800 and 1999 ms, so the kill falls at a different point of the flush cycle each
    // round.
    const auto wait = std::chrono::milliseconds(800 + random() % 1200);
    ::fcntl(pipefd[0], F_SETFL, O_NONBLOCK);
    while (std::chrono::steady_clock::now() < killAt) {
      std::uint32_t i = 0;
      if (::read(pipefd[0], &i, sizeof i) == sizeof i) {
        answered.emplace_back(i, std::chrono::steady_clock::now());
        if (answered.size() == 1) killAt = answered.front().second + wait;
      } else {
        std::this_thread::sleep_for(1ms);
      }
    }
    ::kill(pid, SIGKILL);
    const auto killed = std::chrono::steady_clock::now();
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(pipefd[0]);
    // Being killed by a signal is the only proper end for the child; if it left by itself, the
    // status holds its exit code.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own: " << status;
    ASSERT_GT(answered.size(), 10u) << "too few reports to judge";

    // Report i counted i seconds in all (the first one counts nothing).
    double kept = 0;
    if (auto bytes = readFile(data / "watched.json")) {
      WatchedData d;
      ASSERT_TRUE(json::decode(*bytes, d)) << "the file is always whole";
      // Adds up all days, because the fake clock starts at 21:30 and would pass midnight with
      // report 9000.
      for (const auto& [date, day] : d.profiles[""]) kept += day.s.contains("show:dark") ? day.s.at("show:dark") : 0;
    }
    std::uint32_t mustHave = 0;
    for (const auto& [i, at] : answered) {
      // The numbers arrive in rising order, so the last match is the highest. With a kill 1500 ms
      // after the first answer, the reports that arrived in the first 500 ms must be in the file.
      // With a wait well below 1000 ms no report is old enough, mustHave stays 0, and a missing
      // file is accepted.
      if (at + kDelay + kSlack <= killed) mustHave = i;
    }
    EXPECT_GE(kept, mustHave) << "answered " << answered.size() << " reports";
    // The child may have counted one report more than the last number it managed to send.
    EXPECT_LE(kept, answered.back().first + 1.0);
  }
}

}  // namespace
}  // namespace vimbrel::server
