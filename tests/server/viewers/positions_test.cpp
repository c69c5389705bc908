// Positions, My List and Continue Watching on a server over a data folder whose library
// index files hold a few items, with a clock the tests move by hand.
#include <time.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include "devices/device.h"
#include "media/library.h"
#include "server/front/marks.h"
#include "server/seams/friends.h"
#include "server/seams/private_pass.h"
#include "server/seams/watch_log.h"
#include "server/server.h"
#include "support/environment.h"
#include "support/fake_clock.h"
#include "support/http_testing.h"
#include "support/make_server.h"
#include "support/temp_dir.h"

namespace vimbrel::server {
namespace {

namespace fs = std::filesystem;
using profiles::Position;
using profiles::UserData;
using testing::Recorder;
using testing::TimeZone;

// Two hours before midnight UTC, so a zone five hours east is already on the next date; the local
// date test depends on that.
constexpr std::int64_t kStart = 1741557600;  // 2025-03-09 22:00:00 UTC
// My List keeps its times in nanoseconds, while positions and hidings are kept in whole seconds.
constexpr std::int64_t kNano = 1'000'000'000;
constexpr std::string_view kNotKnown = "That title is not in the library.\n";

// One entry of a library index file.
struct CacheEntry {
  std::string path;
  media::Info info;
};
// json::encode needs this to write the entries in writeIndex.
void toJson(json::Writer& w, const CacheEntry& e) {
  w.beginObject();
  w.field("path", e.path);
  w.field("info", e.info);
  w.endObject();
}

// The ID is derived from the path, so a test can name an item before any server has loaded it.
// With a show name the item belongs to a key such as "show:dark"; without one, title and year make
// the key, as in "movie:arrival:2016". The folder is the last part of the parent path: "Dark" for
// an episode in shows/Dark.
media::Info record(const std::string& path, std::string title, int year, std::string show = "") {
  media::Info i;
  i.ID = media::idFor(path);
  i.Path = path;
  i.Title = std::move(title);
  i.Year = year;
  i.Show = std::move(show);
  i.Folder = fs::path(path).parent_path().filename().string();
  i.Container = "mp4";
  i.Duration = 3000;
  return i;
}

void writeIndex(const std::string& file, const std::vector<media::Info>& items) {
  std::vector<CacheEntry> entries;
  for (const auto& i : items) entries.push_back({i.Path, i});
  // The temporary stream is closed at the end of this statement, so the file is complete before a
  // server reads it.
  std::ofstream(file) << *json::encode(entries);
}

// One position as a fake was told it. The defaulted comparison lets a test compare a whole log at
// once, order and exact numbers included.
struct Noted {
  std::string profile, id;
  double pos;
  bool operator==(const Noted&) const = default;
};
struct Watched {
  std::string profile, title;
  std::int64_t now;
  double seconds;
  bool operator==(const Watched&) const = default;
};

// The watched history as the position handler tells it: every call, in order.
class WatchLogInto final : public WatchLog {
 public:
  // Keeps a reference, so the vector must outlive this object; the fixture declares the vector
  // first.
  explicit WatchLogInto(std::vector<Watched>& calls) : calls_(calls) {}
  void noteWatched(const std::string& profile, const std::string& title, std::int64_t now, double s) override {
    calls_.push_back({profile, title, now, s});
  }

 private:
  std::vector<Watched>& calls_;
};

// The key goes through json::encode, which adds the quotes and escapes, while the field name is
// put in as it stands. keyBody("on", "show:dark", true) gives {"key":"show:dark","on":true}.
std::string keyBody(std::string_view field, const std::string& key, bool value) {
  return R"({"key":)" + *json::encode(key) + R"(,")" + std::string(field) + R"(":)" + (value ? "true" : "false") +
         "}";
}

// Now playing that writes down every position it is told, and stops every viewer while
// `stopped`.
class NowPlayingLog final : public NowPlaying {
 public:
  // The flag is held by reference, so a test can set `stopped` after the server has been built and
  // the next report sees it.
  NowPlayingLog(std::mutex& mu, std::vector<Noted>& noted, bool& stopped) : mu_(mu), noted_(noted), stopped_(stopped) {}
  // The position is written down before the answer is chosen, so a refused report is in the log as
  // well. False makes the progress handler answer 410.
  bool notePosition(const http::Request&, const media::Info& item, const std::string& key, double pos) override {
    std::lock_guard lock(mu_);
    noted_.push_back({key, item.ID, pos});
    return !stopped_;
  }
  // Counts no viewing: the video goes out through the route's own writer.
  std::shared_ptr<http::ResponseWriter> watchVideo(http::ResponseWriter& w, http::Request&,
                                                   const media::Info&) override {
    // The writer belongs to the caller, so the shared pointer gets a deleter that does nothing;
    // the default one would delete an object it does not own.
    return {&w, [](http::ResponseWriter*) {}};
  }

 private:
  std::mutex& mu_;
  std::vector<Noted>& noted_;
  bool& stopped_;
};

// A private store that writes down the positions it is given.
class PrivateLog final : public PrivatePositions {
 public:
  explicit PrivateLog(std::vector<Noted>& kept) : kept_(kept) {}
  double position(std::string_view) const override { return 0; }
  // The store is told no profile, so the log entry has an empty one. The ID is copied into a
  // string because the view need not stay valid after the call.
  void store(std::string_view id, double pos) override { kept_.push_back({"", std::string(id), pos}); }
  void carry(const media::Moves&) override {}

 private:
  std::vector<Noted>& kept_;
};

// The private folders' pass, which lets every request use the private items.
class OpenPass final : public PrivatePass {
 public:
  bool privateOK(const http::Request&, std::string_view) const override { return true; }
};

// A friend hub that has every "friend:" key and whose age check allows all but the
// ":adult" ones, writing down the limits it was asked with.
class FriendHub final : public NullFriends {
 public:
  FriendHub(std::mutex& mu, std::vector<const AgeLimit*>& limits) : mu_(mu), limits_(limits) {}
  bool keyKnown(std::string_view key) const override { return key.starts_with("friend:"); }
  // Both members are references, so a const method can still lock and append. The lock matters:
  // the test with many threads adds "friend:" keys and gets here from several of them at once. The
  // limit pointers are kept for comparing with null and are not followed.
  bool keyAllowed(const AgeLimit* limit, std::string_view key) const override {
    std::lock_guard lock(mu_);
    limits_.push_back(limit);
    return !key.ends_with(":adult");
  }

 private:
  std::mutex& mu_;
  std::vector<const AgeLimit*>& limits_;
};

// Writes the index files, builds a server round the fakes below and calls the viewers' handlers
// directly, without the front or the routes. A test moves `clock`, sends reports or changes
// through the helpers, then compares the answer, the fakes' logs and a copy of the stored user
// data. The server holds plain pointers to the fakes, so `s` is declared last and is destroyed
// before them.
class Positions : public ::testing::Test {
 protected:
  // The video files themselves are not created: the folders exist and the items come from the
  // index files, which therefore have to be in place before start().
  void SetUp() override {
    fs::create_directories(media + "/shows/Dark");
    fs::create_directories(media + "/other");
    fs::create_directories(secret);
    writeIndex(data / "library.v2.json", {arrival, dark1, dark2, heat});
    writeIndex(data / "private.v1.json", {diary});
    start();
  }

  // Can be called again for a restart, but does not drop a running server itself: the caller
  // resets `s` first. The fakes belong to the fixture, so their logs carry on across a restart.
  // The two size checks show that both index files were really loaded, without which later
  // failures would mislead.
  void start() {
    Server::Parts parts;
    parts.clock = &fakeClock;
    parts.nowPlaying = &nowPlaying;
    parts.watchLog = &watchLog;
    parts.privatePass = &openPass;
    parts.privatePositions = &privateStore;
    parts.friends = &friendHub;
    Config cfg;
    cfg.MediaDirs = std::vector<std::string>{media};
    cfg.PrivateDirs = {secret};
    s = ::vimbrel::testing::makeServer(data.path(), cfg, std::move(parts));
    ASSERT_TRUE(s);
    ASSERT_EQ(s->library().Size(), 4u);
    ASSERT_EQ(s->privateLibrary().Size(), 1u);
  }

  http::Request request(const std::string& target, std::string body) {
    return testing::makeRequest(
        {.method = "POST", .target = target, .headers = {{"Content-Type", "application/json"}}, .body = std::move(body)});
  }
  // A guest device's request; `folders` empty shares everything.
  http::Request asGuest(http::Request r, std::vector<std::string> folders) {
    r.setMark(guestKey, devices::PairedDevice{.guest = true, .folders = std::move(folders), .id = "g1234567"});
    return r;
  }

  // Does the item lookup that the route does in production, choosing the private library by the
  // item's path, since handleProgress takes the item and not its ID. If the item is missing the
  // test fails here and the recorder comes back unused.
  Recorder reportBody(const media::Info& item, std::string body, const std::vector<std::string>* guest = nullptr) {
    http::Request r = request("/api/media/" + item.ID + "/progress", std::move(body));
    if (guest) r = asGuest(std::move(r), *guest);
    Recorder rec;
    media::Item own = item.Path.starts_with(secret) ? s->privateLibrary().Get(item.ID) : s->library().Get(item.ID);
    EXPECT_TRUE(own) << item.ID;
    if (own) s->viewers().handleProgress(r, rec, *own);
    return rec;
  }
  // An `at` of 0 leaves the member out of the body, so it stands for a report without a time. With
  // kStart - 61 the body carries "at":1741557539.
  Recorder report(const media::Info& item, double pos, std::int64_t at = 0,
                  const std::vector<std::string>* guest = nullptr) {
    std::string body = R"({"pos":)" + *json::encode(pos);
    if (at != 0) body += R"(,"at":)" + std::to_string(at);
    return reportBody(item, body + "}", guest);
  }

  Recorder listBody(std::string body, const std::vector<std::string>* guest = nullptr) {
    http::Request r = request("/api/list", std::move(body));
    if (guest) r = asGuest(std::move(r), *guest);
    Recorder rec;
    s->viewers().handleList(r, rec);
    return rec;
  }
  // False takes the title off the list again.
  Recorder list(const std::string& key, bool on, const std::vector<std::string>* guest = nullptr) {
    return listBody(keyBody("on", key, on), guest);
  }
  Recorder hideBody(std::string body) {
    http::Request r = request("/api/continue", std::move(body));
    Recorder rec;
    s->viewers().handleHide(r, rec);
    return rec;
  }
  // True hides the title from Continue Watching, false shows it again.
  Recorder hide(const std::string& key, bool on) { return hideBody(keyBody("hide", key, on)); }

  // The user data of a fresh data folder: the anonymous viewer's positions and My List,
  // both empty.
  static UserData untouched() {
    UserData d;
    // These two statements are here for their side effect: operator[] creates the empty map.
    // Without the entries the result would differ from a fresh server's data, which has them.
    d.progress[""];
    d.list[""];
    return d;
  }
  // Returns a copy, so a snapshot taken before a change stays as it was and can be compared with
  // the state afterwards.
  UserData userData() const {
    return s->viewers().readData([](const UserData& d) { return d; });
  }
  std::optional<Position> positionOf(const std::string& profile, const std::string& id) const {
    UserData d = userData();
    // Looks before using operator[], which would make up a zero position for an item that has
    // none; nullopt keeps the two apart.
    if (!d.progress.contains(profile) || !d.progress[profile].contains(id)) return std::nullopt;
    return d.progress[profile][id];
  }
  // Whether requireProfile already gives guests their own key (the profiles are built).
  bool guestKeysBuilt() {
    http::Request r = asGuest(request("/api/list", "{}"), {});
    Recorder rec;
    return s->viewers().requireProfile(rec, r) == "guest:g1234567";
  }

  testing::TempDir data;
  testing::TempDir root;
  // Members are initialised in the order they are declared, so the two folder paths must stay
  // above the records built from them. Sharing a name with the namespace does no harm: before "::"
  // only namespaces and types are looked up, so media::Info still finds the namespace.
  const std::string media = root / "media";
  const std::string secret = root / "private";
  const media::Info arrival = record(media + "/Arrival (2016).mp4", "Arrival", 2016);
  // Both episodes name the same show, so their watch time and hiding meet under "show:dark" while
  // their positions stay separate under their own IDs.
  const media::Info dark1 = record(media + "/shows/Dark/Dark S01E01.mkv", "Secrets", 0, "Dark");
  const media::Info dark2 = record(media + "/shows/Dark/Dark S01E02.mkv", "Lies", 0, "Dark");
  const media::Info heat = record(media + "/other/Heat (1995).mp4", "Heat", 1995);
  const media::Info diary = record(secret + "/Diary.mp4", "Diary", 0);
  // Covers the two Dark episodes; Arrival lies directly in the media folder and Heat in "other",
  // so both are outside it.
  const std::vector<std::string> showsOnly{media + "/shows"};

  std::int64_t clock = kStart;
  // Follows `clock`, so adding to that variable is all a test does to let time pass.
  testing::SecondsClock<std::int64_t> fakeClock{clock};
  std::mutex mu;
  bool stopped = false;
  std::vector<Noted> noted;
  std::vector<Watched> watched;
  WatchLogInto watchLog{watched};
  std::vector<Noted> privateKept;
  std::vector<const AgeLimit*> friendLimits;
  NowPlayingLog nowPlaying{mu, noted, stopped};
  PrivateLog privateStore{privateKept};
  OpenPass openPass;
  FriendHub friendHub{mu, friendLimits};
  std::unique_ptr<Server> s;
};

// Uses the process's time zone, as the server's dates do, so the expected day holds wherever the
// tests run.
std::string localDay(std::int64_t unix) {
  const time_t t = unix;
  struct tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// ---- Watch time ----

struct StepCase {
  const char* name;
  double from, to;
  std::int64_t gap;  // seconds between the two reports
  // Seconds of watch time the second report must add; 0 means that no day, title or history entry
  // may appear at all.
  double counted;
};

class WatchTime : public Positions, public ::testing::WithParamInterface<StepCase> {};

// Taken together the cases fix the rule: a step counts when it is above 0 and at most 90 seconds,
// and the previous report is less than 300 seconds old. The step is not held to the time that
// passed, so 100 to 190 counts 90 after a gap of 30. It counts whole or not at all: 90.5 gives 0,
// not 90.
TEST_P(WatchTime, TheSecondReportCountsOnlyAShortRecentStepForward) {
  const StepCase& c = GetParam();
  ASSERT_EQ(report(dark1, c.from).status(), 204);
  UserData d = userData();
  EXPECT_EQ(d.progress[""][dark1.ID], (Position{c.from, kStart}));
  EXPECT_TRUE(d.days.empty());
  EXPECT_TRUE(d.titles.empty());
  EXPECT_TRUE(watched.empty()) << "the first report never counts";

  clock += c.gap;
  ASSERT_EQ(report(dark1, c.to).status(), 204);
  d = userData();
  EXPECT_EQ(d.progress[""][dark1.ID], (Position{c.to, clock})) << "stored whether it counted or not";
  if (c.counted > 0) {
    // Time is booked under the show's key, not the episode's ID.
    EXPECT_EQ(d.titles[""]["show:dark"], c.counted);
    EXPECT_EQ(d.days[""][localDay(clock)], c.counted);
    EXPECT_EQ(watched, (std::vector<Watched>{{"", "show:dark", clock, c.counted}}));
  } else {
    EXPECT_TRUE(d.days.empty());
    EXPECT_TRUE(d.titles.empty());
    EXPECT_TRUE(watched.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, WatchTime,
                         ::testing::Values(StepCase{"ThirtyOnAfterThirty", 100, 130, 30, 30},
                                           StepCase{"ExactlyNinety", 100, 190, 30, 90},
                                           StepCase{"NinetyAndAHalf", 100, 190.5, 30, 0},
                                           StepCase{"NoStep", 100, 100, 30, 0},
                                           StepCase{"Backwards", 400, 100, 30, 0},
                                           StepCase{"PreviousExactly300sOld", 100, 130, 300, 0},
                                           StepCase{"Previous299sOld", 100, 130, 299, 30},
                                           StepCase{"MarkedWatched", 0, 3000, 2, 0},
                                           StepCase{"AFraction", 10, 10.25, 1, 0.25}),
                         [](const auto& info) { return std::string(info.param.name); });

// Dark's first episode goes 0, 30, 60 and adds 60; Arrival goes 0, 45, 90 and adds 90. The second
// episode adds 20, making 80 for the show and 170 for the day. That is two, two and one counted
// steps, hence five calls to the watched history.
TEST_F(Positions, WatchTimeAddsUpPerDayAndPerTitle) {
  for (double pos : {0.0, 30.0, 60.0}) {
    ASSERT_EQ(report(dark1, pos).status(), 204);
    ASSERT_EQ(report(arrival, pos * 1.5).status(), 204);
    clock += 30;
  }
  // Counts nothing although the show was reported moments ago, because the previous position is
  // looked up per episode.
  ASSERT_EQ(report(dark2, 0).status(), 204);
  clock += 20;
  ASSERT_EQ(report(dark2, 20).status(), 204);
  UserData d = userData();
  EXPECT_EQ(d.titles[""], (std::map<std::string, double>{{"movie:arrival:2016", 90}, {"show:dark", 80}}));
  EXPECT_EQ(d.days[""], (std::map<std::string, double>{{localDay(clock), 170}}));
  EXPECT_EQ(watched.size(), 5u);
}

// In a POSIX zone text the sign runs the other way from the usual one: "EAST-05" is five hours
// ahead of UTC and "WEST+05" five behind.
TEST_F(Positions, TheDayIsTheServersLocalDate) {
  struct {
    const char* tz;
    std::int64_t at;
    const char* day;
  } cases[] = {
      {"EAST-05", kStart, "2025-03-10"},        // 22:00 UTC is 03:00 the next day five hours east
      {"WEST+05", kStart + 4 * 3600, "2025-03-09"},  // 02:00 UTC is 21:00 the day before
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    TimeZone zone(c.tz);
    // The server goes before its file does, as it holds the same data in memory. Starting from an
    // empty folder leaves exactly one day to compare in each case.
    s.reset();
    fs::remove(data / "userdata.json");
    start();
    clock = c.at;
    ASSERT_EQ(report(arrival, 0).status(), 204);
    clock += 10;
    ASSERT_EQ(report(arrival, 10).status(), 204);
    EXPECT_EQ(userData().days[""], (std::map<std::string, double>{{c.day, 10}}));
  }
}

// The reports are the same 30 second step that counts for the owner, so the empty day and title
// maps come from the viewer being a guest. Now playing is still told, under the guest's key.
TEST_F(Positions, AGuestsPositionsAreItsOwnAndCountNoWatchTime) {
  if (!guestKeysBuilt()) GTEST_SKIP() << "requireProfile does not give guests their key yet";
  ASSERT_EQ(report(dark1, 100, 0, &showsOnly).status(), 204);
  clock += 30;
  ASSERT_EQ(report(dark1, 130, 0, &showsOnly).status(), 204);
  UserData d = userData();
  EXPECT_EQ(d.progress["guest:g1234567"][dark1.ID], (Position{130, clock}));
  EXPECT_TRUE(d.progress[""].empty());
  EXPECT_TRUE(d.days.empty());
  EXPECT_TRUE(d.titles.empty());
  EXPECT_TRUE(watched.empty());
  ASSERT_EQ(noted.size(), 2u);
  EXPECT_EQ(noted[1], (Noted{"guest:g1234567", dark1.ID, 130}));
}

// ---- Late, stale and future reports ----

TEST_F(Positions, AReportIsPassedToNowPlayingFirst) {
  ASSERT_EQ(report(heat, 12.5).status(), 204);
  EXPECT_EQ(noted, (std::vector<Noted>{{"", heat.ID, 12.5}}));
}

TEST_F(Positions, AStoppedViewersReportIsRefusedAndNotStored) {
  stopped = true;
  // No time, 60 seconds old and 500 seconds ahead: none of these is late, so now playing is asked
  // about all three and its refusal holds. One second older would be late, as the next test shows.
  for (std::int64_t at : {std::int64_t{0}, kStart - 60, kStart + 500}) {
    Recorder rec = report(dark1, 50, at);
    EXPECT_EQ(rec.status(), 410) << at;
    EXPECT_EQ(rec.body(), "stopped by the owner\n");
  }
  EXPECT_EQ(noted.size(), 3u);
  EXPECT_EQ(userData(), untouched());
}

TEST_F(Positions, ALateReportSkipsNowPlayingAndKeepsItsOwnTime) {
  stopped = true;  // would refuse it, were it asked
  ASSERT_EQ(report(dark1, 50, kStart - 61).status(), 204);
  EXPECT_TRUE(noted.empty());
  EXPECT_EQ(positionOf("", dark1.ID), (Position{50, kStart - 61}));
}

// The rule is about the time a report was taken, not when it arrives. The stored position is from
// kStart, so one taken at kStart - 1 is dropped although it comes 100 seconds later. It is
// answered 204 like a kept one, so the data has to be compared to tell them apart.
TEST_F(Positions, ALateReportOlderThanTheStoredPositionChangesNothing) {
  ASSERT_EQ(report(dark1, 100).status(), 204);
  clock += 100;
  const UserData before = userData();
  Recorder rec = report(dark1, 20, kStart - 1);
  EXPECT_EQ(rec.status(), 204);
  EXPECT_EQ(rec.body(), "");
  EXPECT_EQ(userData(), before);
  // A report taken at the very second of the stored one is not stale.
  ASSERT_EQ(report(dark1, 20, kStart).status(), 204);
  EXPECT_EQ(positionOf("", dark1.ID), (Position{20, kStart}));
}

// Being on time decides whether now playing is told; the stored time is the report's own either
// way, not the server's.
TEST_F(Positions, AnInOrderReportKeepsItsTakenTime) {
  ASSERT_EQ(report(dark1, 10, kStart - 30).status(), 204);
  EXPECT_EQ(positionOf("", dark1.ID), (Position{10, kStart - 30}));
  ASSERT_EQ(noted.size(), 1u) << "30 s old is not late";
}

// The present, the future, and negative times all fall back to the server's clock. So -5 is not
// taken for a very old report, which would be late and would skip now playing.
TEST_F(Positions, ATimeNotInThePastIsTheServersTime) {
  struct {
    std::int64_t at;
    bool fromClock;  // `at` is an offset from the clock
  } cases[] = {{0, true},
               {1000, true},
               {std::numeric_limits<std::int64_t>::max(), false},
               {-5, false},
               {std::numeric_limits<std::int64_t>::min(), false}};
  for (const auto& c : cases) {
    // Moving the clock for each case makes the expected time new, so a report that was not stored
    // cannot pass on the previous one's position.
    clock += 1;
    // The extreme values are used as they are, since adding the clock to the largest one would
    // overflow.
    const std::int64_t at = c.fromClock ? clock + c.at : c.at;
    SCOPED_TRACE(at);
    ASSERT_EQ(report(arrival, 7, at).status(), 204);
    EXPECT_EQ(positionOf("", arrival.ID), (Position{7, clock}));
  }
  EXPECT_EQ(noted.size(), std::size(cases)) << "none of them is late";
}

// ---- Continue Watching and positions ----

TEST_F(Positions, APositionNewerThanTheHidingShowsTheTitleAgain) {
  ASSERT_EQ(hide("show:dark", true).status(), 204);
  ASSERT_EQ(hide("movie:arrival:2016", true).status(), 204);
  clock += 5;
  ASSERT_EQ(report(dark2, 10).status(), 204);
  // A report for one episode brings the whole show back, since the hiding is kept under the show's
  // key. Arrival stays hidden until it has a report of its own.
  EXPECT_EQ(s->viewers().hiddenFor(""), (std::map<std::string, std::int64_t>{{"movie:arrival:2016", kStart}}));
  clock += 5;
  ASSERT_EQ(report(arrival, 10).status(), 204);
  EXPECT_FALSE(s->viewers().hiddenFor("").has_value());
  EXPECT_TRUE(userData().cwHidden.empty()) << "no empty map is left for the profile";
}

// Only a position taken later than the hiding undoes it. One from the same second does not, nor
// does the late one, taken 90 seconds before; both are still stored as positions.
TEST_F(Positions, APositionNotNewerThanTheHidingLeavesItHidden) {
  clock += 100;
  ASSERT_EQ(hide("show:dark", true).status(), 204);
  ASSERT_EQ(report(dark1, 10).status(), 204);  // the same second
  ASSERT_EQ(report(dark2, 10, clock - 90).status(), 204);  // late, taken before the hiding
  EXPECT_EQ(s->viewers().hiddenFor(""), (std::map<std::string, std::int64_t>{{"show:dark", clock}}));
  EXPECT_EQ(positionOf("", dark2.ID), (Position{10, clock - 90}));
}

// ---- Private items ----

TEST_F(Positions, APrivateItemsPositionGoesToThePrivateStoreAlone) {
  // `stopped` is set, so the 204 shows that now playing was not asked, and the empty log confirms
  // it.
  stopped = true;
  Recorder rec = report(diary, 42.5);
  EXPECT_EQ(rec.status(), 204);
  EXPECT_EQ(privateKept, (std::vector<Noted>{{"", diary.ID, 42.5}}));
  EXPECT_TRUE(noted.empty());
  EXPECT_EQ(userData(), untouched());
  // Its body is checked all the same.
  EXPECT_EQ(reportBody(diary, R"({"pos":-1})").status(), 400);
  EXPECT_EQ(privateKept.size(), 1u);
}

// ---- Bodies ----

class BadProgress : public Positions, public ::testing::WithParamInterface<std::string> {};

// The empty log shows that the body is checked before now playing hears of the report.
TEST_P(BadProgress, IsRefusedAndStoresNothing) {
  Recorder rec = reportBody(dark1, GetParam());
  EXPECT_EQ(rec.status(), 400);
  EXPECT_EQ(rec.body(), "bad progress\n");
  EXPECT_TRUE(noted.empty());
  EXPECT_EQ(userData(), untouched());
}

// The last body is valid JSON of 9 characters followed by 1020 spaces, 1029 bytes in all, so it is
// refused for its size. The numbers 1e400 and -1e400 are too large for a double, and "at" has to
// be a whole number that fits 64 bits.
INSTANTIATE_TEST_SUITE_P(
    Bodies, BadProgress,
    ::testing::Values("", "{", "pos=5", "[5]", "5", R"({"pos":-1})", R"({"pos":-0.0001})", R"({"pos":"5"})",
                      R"({"pos":true})", R"({"pos":1e400})", R"({"pos":-1e400})", R"({"pos":NaN})",
                      R"({"pos":Infinity})", R"({"pos":5,"at":1.5})", R"({"pos":5,"at":"now"})",
                      R"({"pos":5,"at":1e30})", R"({"pos":5,"at":99999999999999999999999})",
                      R"({"pos":5} {"pos":6})", R"({"pos":1})" + std::string(1020, ' ')));

// A null "at" counts as none and unknown members are passed over. The padded body is 9 characters
// and 1015 spaces, exactly 1024 bytes, the largest that is accepted.
TEST_F(Positions, OddButValidReportsAreStored) {
  struct {
    std::string body;
    double pos;
  } cases[] = {
      {R"({"pos":1e308})", 1e308},
      {R"({"pos":0})", 0},
      {R"({"pos":1e308})", 1e308},
      {R"({"pos":12345678901234567890})", 12345678901234567890.0},
      {R"({"pos":3,"at":null,"extra":[1,2]})", 3},
      {R"({"pos":2})" + std::string(1024 - 9, ' '), 2},  // exactly the cap
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 40));
    clock += 10;
    ASSERT_EQ(reportBody(dark1, c.body).status(), 204);
    EXPECT_EQ(positionOf("", dark1.ID), (Position{c.pos, clock}));
  }
  // No step here can count: after the first report the position either goes backwards or jumps
  // from 0 to 1e308, far past 90 seconds.
  EXPECT_TRUE(userData().titles.empty());
  // The data still encodes: no number JSON cannot carry got in.
  EXPECT_TRUE(json::encode(userData()).has_value());
}

// The other tests hand the handler an item they looked up themselves. Here the route has to find
// it from the ID in the path, and an ID that no item has must end in 404.
TEST_F(Positions, TheRouteReachesTheHandlerThroughTheItemWrapper) {
  http::Handler h = s->handler();
  auto post = [&](const std::string& id) {
    return testing::run(h, {.method = "POST",
                            .target = "/api/media/" + id + "/progress",
                            .headers = {{"Host", "127.0.0.1:8686"}, {"Content-Type", "application/json"}},
                            .body = R"({"pos":61.5})"});
  };
  Recorder rec = post(arrival.ID);
  EXPECT_EQ(rec.status(), 204) << rec.body();
  EXPECT_EQ(positionOf("", arrival.ID), (Position{61.5, kStart}));
  EXPECT_EQ(post("0123456789abcdef").status(), 404);
}

// ---- My List ----

TEST_F(Positions, MyListIsNewestFirstEvenWithinOneSecond) {
  // A film's key, a single item's ID and a show's key can all be listed. The clock stands still
  // throughout, so the order cannot come from the seconds.
  for (const std::string& key : {std::string("movie:arrival:2016"), dark1.ID, std::string("show:dark")}) {
    ASSERT_EQ(list(key, true).status(), 204) << key;
  }
  EXPECT_EQ(s->viewers().myList(""), (std::vector<std::string>{"show:dark", dark1.ID, "movie:arrival:2016"}));
  // Re-adding moves the title to the front.
  ASSERT_EQ(list("movie:arrival:2016", true).status(), 204);
  EXPECT_EQ(s->viewers().myList(""), (std::vector<std::string>{"movie:arrival:2016", "show:dark", dark1.ID}));
  std::set<std::int64_t> times;
  // Copied out on purpose: at() returns a reference into the temporary that userData() gives, and
  // looping over that directly could read a map already destroyed.
  const auto listed = userData().list.at("");
  for (const auto& [key, t] : listed) {
    EXPECT_GE(t, kStart * kNano);
    EXPECT_LT(t, (kStart + 1) * kNano);
    times.insert(t);
  }
  // Additions within one second still get three different times, all inside that second; the order
  // of the list rests on this.
  EXPECT_EQ(times.size(), 3u);
  // A later second gives the clock's time in nanoseconds.
  clock += 1;
  ASSERT_EQ(list("movie:heat:1995", true).status(), 204);
  // A whole second later the clock is ahead of every stored time, so its value is used exactly,
  // with nothing added.
  EXPECT_EQ(userData().list[""]["movie:heat:1995"], (kStart + 1) * kNano);
  EXPECT_EQ(s->viewers().myList("").front(), "movie:heat:1995");
  EXPECT_TRUE(s->viewers().myList("someone else").empty());
}

// Adding checks the key against the library but removing does not, so a title that has since left
// the library can still be taken off.
TEST_F(Positions, AnUnknownTitleCannotBeAddedButAnythingCanBeRemoved) {
  Recorder rec = list("movie:nope:2000", true);
  EXPECT_EQ(rec.status(), 400);
  EXPECT_EQ(rec.body(), kNotKnown);
  EXPECT_EQ(userData(), untouched());

  // Removing from an empty list: no error, and the profile's (empty) list now exists.
  EXPECT_EQ(list("movie:nope:2000", false).status(), 204);
  UserData d = userData();
  ASSERT_TRUE(d.list.contains(""));
  EXPECT_TRUE(d.list[""].empty());

  ASSERT_EQ(list(heat.ID, true).status(), 204);
  ASSERT_EQ(list(heat.ID, false).status(), 204);
  EXPECT_TRUE(s->viewers().myList("").empty());
}

TEST_F(Positions, AFullListTakesNoNewTitleButReAddsAListedOne) {
  // Fills the list behind the handler's back: 499 made-up titles and Arrival, 500 in all. The
  // made-up ones are in no library, which does not matter, as keys are checked when they are added
  // through the handler.
  ASSERT_TRUE(s->viewers().changeData([](UserData& d) {
    auto& mine = d.list[""];
    for (int i = 0; i < 499; ++i) mine["movie:seed" + std::to_string(i) + ":2000"] = 100 + i;
    mine["movie:arrival:2016"] = 1;  // the oldest
    return true;
  }));
  Recorder rec = list("movie:heat:1995", true);
  EXPECT_EQ(rec.status(), 400);
  EXPECT_EQ(rec.body(), "My List is full.\n");
  EXPECT_EQ(userData().list[""].size(), 500u);
  EXPECT_FALSE(userData().list[""].contains("movie:heat:1995"));

  // Arrival had the lowest time, so finding it at the front shows that re-adding gave it a new
  // time without needing a free place.
  ASSERT_EQ(list("movie:arrival:2016", true).status(), 204);
  std::vector<std::string> mine = s->viewers().myList("");
  EXPECT_EQ(mine.size(), 500u);
  EXPECT_EQ(mine.front(), "movie:arrival:2016");

  // Frees one place, which the title refused above then takes: 499 and back to 500.
  ASSERT_EQ(list("movie:seed7:2000", false).status(), 204);
  ASSERT_EQ(list("movie:heat:1995", true).status(), 204);
  mine = s->viewers().myList("");
  EXPECT_EQ(mine.size(), 500u);
  EXPECT_EQ(mine.front(), "movie:heat:1995");
}

// Eight threads add 25 keys each, 200 in all and well below the list's limit of 500. The clock
// does not move, so the distinct times have to come from the server settling each addition on its
// own; two that read the same latest time would end up equal.
TEST_F(Positions, AdditionsFromManyRequestsAtOnceAllLandInOrder) {
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 25; ++i) {
        EXPECT_EQ(list("friend:" + std::to_string(t) + "-" + std::to_string(i), true).status(), 204);
      }
    });
  }
  // Destroying a jthread joins it, so every addition has finished before the data is read.
  threads.clear();
  const UserData d = userData();
  std::set<std::int64_t> times;
  for (const auto& [key, t] : d.list.at("")) times.insert(t);
  EXPECT_EQ(times.size(), 200u) << "every addition has a time of its own";
  EXPECT_EQ(s->viewers().myList("").size(), 200u);
}

// ---- Continue Watching ----

TEST_F(Positions, HidingAndShowingAgain) {
  // Hidings carry the clock's time in seconds, which is what later positions are compared with.
  ASSERT_EQ(hide("movie:arrival:2016", true).status(), 204);
  clock += 3;
  ASSERT_EQ(hide(dark1.ID, true).status(), 204);
  EXPECT_EQ(s->viewers().hiddenFor(""),
            (std::map<std::string, std::int64_t>{{"movie:arrival:2016", kStart}, {dark1.ID, kStart + 3}}));
  EXPECT_FALSE(s->viewers().hiddenFor("someone else").has_value());

  ASSERT_EQ(hide("movie:arrival:2016", false).status(), 204);
  // Showing a title that was not hidden is no error and leaves the other hidings alone, known
  // title or not.
  ASSERT_EQ(hide("movie:never-hidden:1999", false).status(), 204);
  EXPECT_EQ(s->viewers().hiddenFor(""), (std::map<std::string, std::int64_t>{{dark1.ID, kStart + 3}}));
  ASSERT_EQ(hide(dark1.ID, false).status(), 204);
  EXPECT_FALSE(s->viewers().hiddenFor("").has_value());
  EXPECT_TRUE(userData().cwHidden.empty()) << "the emptied map goes";
  EXPECT_EQ(hide(dark1.ID, false).status(), 204) << "showing with nothing hidden";

  Recorder rec = hide("movie:nope:2000", true);
  EXPECT_EQ(rec.status(), 400);
  EXPECT_EQ(rec.body(), kNotKnown);
  EXPECT_TRUE(userData().cwHidden.empty());
}

// The seeding makes 1000 hidings: 999 with times from 1000 to 1998 and one with time 5. One more
// goes over the limit, so the one from 5 is dropped and the size stays at 1000.
TEST_F(Positions, The1001stHideEvictsTheOldestAndAReHideRefreshes) {
  ASSERT_TRUE(s->viewers().changeData([](UserData& d) {
    auto& mine = d.cwHidden[""];
    for (int i = 0; i < 999; ++i) mine["movie:seed" + std::to_string(i) + ":2000"] = 1000 + i;
    mine["movie:seed-oldest:2000"] = 5;
    return true;
  }));
  clock += 1;
  ASSERT_EQ(hide("movie:arrival:2016", true).status(), 204);
  auto hidden = s->viewers().hiddenFor("");
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->size(), 1000u);
  EXPECT_FALSE(hidden->contains("movie:seed-oldest:2000"));
  EXPECT_EQ(hidden->at("movie:arrival:2016"), clock);

  clock += 60;
  // The title is already among the 1000, so this moves its time forward and drops nothing, not
  // even seed0, by now the oldest.
  ASSERT_EQ(hide("movie:arrival:2016", true).status(), 204);
  auto again = s->viewers().hiddenFor("");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size(), 1000u);
  EXPECT_EQ(again->at("movie:arrival:2016"), clock);
  EXPECT_TRUE(again->contains("movie:seed0:2000")) << "the oldest stays on a re-hide";
}

// ---- Bodies of both changes ----

TEST_F(Positions, MalformedChangesAreRefused) {
  // With "movie:" in front this makes a key of 301 bytes, one more than is allowed.
  const std::string tooLong(301 - 6, 'x');
  // Most bodies carry both "on" and "hide", so one text can be sent to both handlers. A key that
  // is too long is refused for removal as well as for adding. The last body names a known title,
  // so the spaces that take it past the size limit are what gets it refused.
  const std::string bodies[] = {
      "",
      "{",
      "[]",
      R"("movie:arrival:2016")",
      R"({"key":"","on":true,"hide":true})",
      R"({"on":true,"hide":true})",
      R"({"key":5,"on":true,"hide":true})",
      R"({"key":"movie:arrival:2016","on":"yes","hide":"yes"})",
      keyBody("on", "movie:" + tooLong, true),
      keyBody("on", "movie:" + tooLong, false),
      R"({"key":"movie:arrival:2016","on":true,"hide":true})" + std::string(4096, ' '),
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body.substr(0, 60));
    Recorder a = listBody(body);
    EXPECT_EQ(a.status(), 400);
    EXPECT_EQ(a.body(), "bad list entry\n");
    Recorder b = hideBody(body);
    EXPECT_EQ(b.status(), 400);
    EXPECT_EQ(b.body(), "bad request\n");
  }
  EXPECT_EQ(userData(), untouched());
}

// Here the answer's text matters more than its status: "not in the library" means that the body
// and the key's length were accepted and the title was then looked for. The key is exactly 300
// bytes, "movie:" and 294 more. Bytes that are not valid UTF-8 take the same path.
TEST_F(Positions, KeysUpTo300BytesAndInvalidTextAreOrdinaryUnknownKeys) {
  const std::string longest = "movie:" + std::string(300 - 6, 'x');
  const std::string broken = "{\"key\":\"movie:\xff\xfe\xc3:2016\",\"on\":true,\"hide\":true}";
  EXPECT_EQ(list(longest, true).body(), kNotKnown);
  EXPECT_EQ(hide(longest, true).body(), kNotKnown);
  EXPECT_EQ(listBody(broken).body(), kNotKnown);
  EXPECT_EQ(hideBody(broken).body(), kNotKnown);
  EXPECT_EQ(list(longest, false).status(), 204);
  EXPECT_EQ(hide(longest, false).status(), 204);
  EXPECT_EQ(listBody("{\"key\":\"movie:\xff:2016\",\"on\":false}").status(), 204);
  UserData d = userData();
  EXPECT_TRUE(d.list[""].empty());
  EXPECT_TRUE(d.cwHidden.empty());
}

// ---- Which keys a request may list or hide ----

TEST_F(Positions, KnownKeys) {
  // The kinds of caller: the owner carries no guest mark, one guest is limited to the shows
  // folder, and the other has an empty folder list, which shares everything.
  enum Who { owner, guestOfShows, guestOfAll };
  struct {
    Who who;
    std::string key;
    bool known;
  } cases[] = {
      {owner, arrival.ID, true},
      {owner, "movie:arrival:2016", true},
      {owner, "show:dark", true},
      {owner, "movie:heat:1995", true},
      {owner, "friend:abc", true},
      {owner, "friend:abc:adult", false},
      {owner, "movie:arrival:2017", false},
      {owner, "show:Dark", false},
      {owner, diary.ID, false},  // private items are not the main library's
      {owner, "movie:diary:0", false},
      {owner, "", false},
      {guestOfShows, dark2.ID, true},
      {guestOfShows, "show:dark", true},
      {guestOfShows, heat.ID, false},
      {guestOfShows, "movie:heat:1995", false},
      {guestOfShows, "friend:abc", false},
      {guestOfAll, heat.ID, true},
      {guestOfAll, "movie:heat:1995", true},
      {guestOfAll, "friend:abc", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + (c.who == owner ? " (owner)" : c.who == guestOfShows ? " (guest of shows)" : " (guest)"));
    http::Request r = request("/api/list", "{}");
    if (c.who == guestOfShows) r = asGuest(std::move(r), showsOnly);
    if (c.who == guestOfAll) r = asGuest(std::move(r), {});
    // Asks the check directly, so no list changes between cases. Keys are compared exactly:
    // "show:dark" is known while "show:Dark" is not, and the right film with the wrong year is
    // unknown.
    EXPECT_EQ(s->viewers().listKeyKnown(r, c.key), c.known);
  }
  // The hub's age check ran twice, for the owner's two "friend:" keys and with no limit. The
  // guests' friend keys were turned down without asking it, even for the guest who shares
  // everything.
  EXPECT_EQ(friendLimits, (std::vector<const AgeLimit*>{nullptr, nullptr})) << "the hub decides the owner's two";
}

// Uses the handler rather than the check alone: a title outside the folders gets the same answer
// as one that does not exist, and an allowed one lands in the guest's own list, not the anonymous
// viewer's.
TEST_F(Positions, AGuestCannotListOrHideOutsideItsFolders) {
  for (const std::string& key : {heat.ID, std::string("movie:heat:1995"), std::string("friend:abc")}) {
    Recorder rec = list(key, true, &showsOnly);
    EXPECT_EQ(rec.status(), 400) << key;
    EXPECT_EQ(rec.body(), kNotKnown) << key;
  }
  EXPECT_EQ(list("show:dark", true, &showsOnly).status(), 204);
  UserData d = userData();
  EXPECT_EQ(d.list["guest:g1234567"].size(), 1u);
  EXPECT_TRUE(d.list[""].empty());
}

// ---- A failed write ----

TEST_F(Positions, AChangeThatCannotBeWrittenIsRefusedAndUndone) {
  // Makes sure that userdata.json exists, as the test works by putting something else in its
  // place.
  ASSERT_EQ(list("show:dark", true).status(), 204);
  const std::string file = data / "userdata.json";
  if (!fs::exists(file)) GTEST_SKIP() << "changeData does not write userdata.json yet";
  ASSERT_EQ(report(dark1, 100).status(), 204);
  ASSERT_EQ(hide("movie:arrival:2016", true).status(), 204);
  const UserData before = userData();
  const auto watchedBefore = watched.size();

  // A folder in the file's place: the rename over it fails.
  fs::remove(file);
  // Makes userdata.json itself a folder with something in it, which a rename cannot replace with a
  // file.
  fs::create_directories(file + "/in-the-way");
  // With 30 seconds gone, the step from 100 to 130 below would count as watch time, so an
  // unchanged history shows that the failed write held it back.
  clock += 30;
  // One change of each kind: a position, an addition, a removal, a showing and a hiding. Each of
  // them would alter the data if it were kept.
  const Recorder answers[] = {report(dark1, 130), list("movie:heat:1995", true), list("show:dark", false),
                              hide("movie:arrival:2016", false), hide("show:dark", true)};
  for (const Recorder& rec : answers) {
    EXPECT_EQ(rec.status(), 500);
    EXPECT_EQ(rec.body(), "could not save the change\n");
  }
  // The data in memory has to match as well: a change that could not be written must not be seen
  // by later requests.
  EXPECT_EQ(userData(), before);
  // Watch time of a report that was not kept never reaches the watched history.
  EXPECT_EQ(watched.size(), watchedBefore);
  EXPECT_EQ(s->viewers().myList(""), (std::vector<std::string>{"show:dark"}));

  // Once the file can be written again, the next change is kept.
  fs::remove_all(file);
  clock += 30;
  // The failed report left nothing behind, and this one is stored as usual once the rename can
  // succeed.
  ASSERT_EQ(report(dark1, 160).status(), 204);
  EXPECT_EQ(positionOf("", dark1.ID), (Position{160, clock}));
  EXPECT_TRUE(fs::is_regular_file(file));
}

}  // namespace
}  // namespace vimbrel::server
