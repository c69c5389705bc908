// The viewing statistics over one fixed household history, read through the route table:
// every range with its exact answer, then the rules one at a time on small histories,
// the age-limit and metadata reads, guests, the raw answer and the refusals.
//
// The history (Berlin time; "now" is Friday 2025-10-31 12:00):
//   user-data days:  2024-06-01 120 s, 2025-10-25 59 s (not active), 2025-10-26 1200 s,
//                    2025-10-27 700 s, 2025-10-29 3000 s, and "2025-10-2x" 100 s (no
//                    date, but inside the week as text);
//   user-data titles: Arrival 4000, Dark 2500, Diary 300 (a private film), Heat 30;
//   watched history: 10-26 Arrival 1000 from 20:00 and Diary 200 from 19:00 (hour 20);
//                    10-27 Dark 700 (hour 21); 10-28 Dark 90 (hour 22; no user-data
//                    day); 10-29 Dark 2500 and Heat 500 (hours 19 to 21);
//   positions:       Dark 1 finished on 10-29; Arrival finished 2023-05-01 20:00, Heat at
//                    61 s on 2023-05-02 and Alien at 60 s on 2023-05-03, all three before
//                    the exact records begin (2024-06-01).
// 2025-10-26 is the day summer time ends: its midnight and the next are 25 hours apart.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "base/format.h"
#include "profiles/pin.h"
#include "server/history/profile_hides.h"
#include "server/history/stats.h"
#include "server/history/title_records.h"
#include "server/history_testing.h"
#include "server/front/marks.h"
#include "server/server.h"
#include "support/fake_clock.h"
#include "support/http_testing.h"
#include "support/make_server.h"
#include "support/temp_dir.h"

namespace vimbrel::server {
namespace {

using namespace historytest;
using testing::Recorder;

// All times are epoch seconds. Berlin is UTC+1 once summer time has ended, so noon here is 11:00
// UTC. The three times of 2023 lie in summer time, UTC+2, so 20:00 there is 18:00 UTC.
constexpr std::int64_t kNow = 1761908400;            // 2025-10-31 12:00
constexpr std::int64_t kArrivalAt = 1761505200;      // 2025-10-26 20:00
constexpr std::int64_t kDiaryAt = 1761501600;        // 2025-10-26 19:00
constexpr std::int64_t kDarkAt27 = 1761595200;       // 2025-10-27 21:00
constexpr std::int64_t kDarkAt28 = 1761685200;       // 2025-10-28 22:00
constexpr std::int64_t kDarkAt29 = 1761766200;       // 2025-10-29 20:30
constexpr std::int64_t kHeatAt29 = 1761760800;       // 2025-10-29 19:00
constexpr std::int64_t kDarkFinished = 1761768000;   // 2025-10-29 21:00
constexpr std::int64_t kArrivalDone = 1682964000;    // 2023-05-01 20:00 (summer time)
constexpr std::int64_t kHeatUpdated = 1683050400;    // 2023-05-02 20:00
constexpr std::int64_t kAlienUpdated = 1683136800;   // 2023-05-03 20:00

// Joins n zeros with commas and adds no brackets: zeros(3) is "0,0,0". The expected hours put it
// beside real figures, and the two together must make 24 entries, as zeros(19) with five figures
// does.
std::string zeros(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += i == 0 ? "0" : ",0";
  return s;
}
// Writes a series as the answer spells it. The seconds come in as text and go out unquoted, as
// JSON numbers; labels are not escaped, so they must be plain. An empty list gives "[]".
std::string points(const std::vector<std::pair<std::string, std::string>>& p) {
  std::string s = "[";
  for (std::size_t i = 0; i < p.size(); ++i) {
    s += (i ? "," : "") + std::string(R"({"label":")") + p[i].first + R"(","seconds":)" + p[i].second + "}";
  }
  return s + "]";
}
// The days from `first` to the 31st of October 2025, with seconds for some of them.
std::string octoberSeries(int first, const std::map<int, std::string>& seconds) {
  std::vector<std::pair<std::string, std::string>> p;
  for (int d = first; d <= 31; ++d) {
    auto it = seconds.find(d);
    // A day without an entry still gets a point, with 0. Starting at 25 gives the week's 7 points,
    // starting at 2 the month's 30.
    p.emplace_back(strf("2025-10-%02d", d), it == seconds.end() ? "0" : it->second);
  }
  return points(p);
}
// The twelve points of one year with all the time in a single month, which is enough here because
// 2023 has viewing in May alone and 2025 in October alone.
std::string months(int year, int month, const std::string& seconds) {
  std::vector<std::pair<std::string, std::string>> p;
  for (int m = 1; m <= 12; ++m) p.emplace_back(strf("%d-%02d", year, m), m == month ? seconds : "0");
  return points(p);
}

// These title parts carry no braces, so an expectation can add "seconds", "finished" or "at"
// inside the same object. Answers are compared as whole text, so the order of the keys counts.
const std::string kArrival = R"("key":"movie:arrival:2016","name":"Arrival","he":"הגעה","poster":"p1.jpg","kind":"movie")";
const std::string kDark = R"("key":"show:dark","name":"Dark","poster":"p2.jpg","kind":"show")";
// Heat has no entry in the test's facts, hence no poster here and no share in the genres.
const std::string kHeat = R"("key":"movie:heat:1995","name":"Heat","kind":"movie")";

// The parts of the week's, the month's and this year's answers that are the same.
const std::string kRecentFigures =
    R"("seconds":5149,"estimated":0,"exactFrom":"2024-06-01","hoursFrom":"2025-10-26","films":0,"episodes":1,)"
    R"("activeDays":4,)";
// Weekdays start on Sunday: 10-26 gives 1200 at index 0 and Saturday 10-25 gives 59 at index 6.
// Hour 20 is 1200 + 1800 = 3000 and hour 21 is 700 + 700 = 1400. Dark is 700 + 90 + 2500 = 3290;
// Drama adds Arrival's 1000 for 4290. The private Diary is in no list, and although it began at
// 19:00 the first title is Arrival at 20:00.
const std::string kRecentRest =
    R"("weekdays":[1200,700,90,3000,0,0,59],"hours":[)" + zeros(19) + R"(,500,3000,1400,90,0],)"
    R"("top":[{)" + kDark + R"(,"seconds":3290,"finished":1},{)" + kArrival + R"(,"seconds":1000},{)" + kHeat +
    R"(,"seconds":500}],"genres":[{"label":"Drama","seconds":4290},{"label":"Science Fiction","seconds":1000}],)"
    R"("streak":{"days":2,"from":"2025-10-26","to":"2025-10-27"},)"
    R"("binge":{"day":"2025-10-29","seconds":3000,"titles":[{)" + kDark + R"(,"seconds":2500},{)" + kHeat +
    R"(,"seconds":500}]},"first":{)" + kArrival + R"(,"seconds":0,"at":1761505200},"years":[2023,2024,2025]})";
// These points add up to 5049, while the range's total is 5149: the 100 s of "2025-10-2x" count in
// the total but have no day to stand on. The 90 s of the 28th come from the watched history; they
// count as time, yet the day is neither active nor part of the streak, which ends on the 27th.
const std::map<int, std::string> kOctober{{25, "59"}, {26, "1200"}, {27, "700"}, {28, "90"}, {29, "3000"}};

// What 2023 holds: the two estimates before the exact records.
const std::string k2023Rest =
    R"("seconds":6061,"estimated":6061,"exactFrom":"2024-06-01","hoursFrom":"2025-10-26","films":1,"episodes":0,)"
    R"("activeDays":2,"series":)" + months(2023, 5, "6061") + R"(,"weekdays":[0,6000,61,0,0,0,0],)"
    R"("hours":[)" + zeros(20) + R"(,6061,0,0,0],"top":[{)" + kArrival + R"(,"seconds":6000,"finished":1},{)" + kHeat +
    R"(,"seconds":61}],"genres":[{"label":"Drama","seconds":6000},{"label":"Science Fiction","seconds":6000}],)"
    R"("streak":{"days":2,"from":"2023-05-01","to":"2023-05-02"},)"
    R"("binge":{"day":"2023-05-01","seconds":6000,"titles":[{)" + kArrival + R"(,"seconds":6000}]},)"
    R"("first":{)" + kArrival + R"(,"seconds":0,"at":1682958000},"years":[2023,2024,2025]})";

// All time: the user data's all-time titles, every day and both estimates.
const std::string kAllRest =
    R"("seconds":11330,"estimated":6061,"exactFrom":"2024-06-01","hoursFrom":"2025-10-26","films":1,"episodes":1,)"
    R"("activeDays":7,"series":[{"label":"2023","seconds":6061},{"label":"2024","seconds":120},)"
    R"({"label":"2025","seconds":5149}],"weekdays":[1200,6700,151,3000,0,0,179],)"
    R"("hours":[)" + zeros(19) + R"(,500,9061,1400,90,0],"top":[{)" + kArrival + R"(,"seconds":10000,"finished":1},{)" +
    kDark + R"(,"seconds":2500,"finished":1},{)" + kHeat + R"(,"seconds":91}],)"
    R"("genres":[{"label":"Drama","seconds":12500},{"label":"Science Fiction","seconds":10000}],)"
    R"("streak":{"days":2,"from":"2023-05-01","to":"2023-05-02"},)"
    R"("binge":{"day":"2023-05-01","seconds":6000,"titles":[{)" + kArrival + R"(,"seconds":6000}]},)"
    R"("first":{)" + kArrival + R"(,"seconds":0,"at":1682958000},"years":[2023,2024,2025]})";

// The metadata store's records: the test's facts of each key.
class FactsRecords final : public TitleRecords {
 public:
  // Keeps a reference, not a copy, so the map must outlive this object, and facts filled in later
  // by SetUp are seen.
  explicit FactsRecords(const std::map<std::string, TitleFacts>& facts) : facts_(facts) {}
  std::optional<TitleFacts> factsOf(std::string_view key) const override {
    auto it = facts_.find(std::string(key));
    // A key without facts is an ordinary case, not an error: Heat takes this path and still
    // appears in the answers under its name.
    if (it == facts_.end()) return std::nullopt;
    return it->second;
  }

 private:
  const std::map<std::string, TitleFacts>& facts_;
};

// A profile's age test: the test's own.
class HidesBy final : public ProfileHides {
 public:
  // Refers to the fixture's function, which a test assigns after this object has been built. A
  // copy taken here would stay empty.
  explicit HidesBy(const std::function<TitleTest(const std::string&)>& hides) : hides_(hides) {}
  // Calling an empty std::function throws, so start() hands this object to the server only once a
  // test has set the function.
  TitleTest hidesFor(const std::string& profileKey) const override { return hides_(profileKey); }

 private:
  const std::function<TitleTest(const std::string&)>& hides_;
};

// Each test writes its user data and watched history first and calls start() afterwards, then asks
// through get(), body() or answer(). SetUp has by then written the library and private indexes, so
// a test that adds nothing has titles but no viewing.
class Stats : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(media + "/shows/Dark");
    fs::create_directories(secret);
    writeIndex(data / "library.v2.json", {arrival, alien, dark1, dark2, heat});
    // Diary goes into an index of its own, so its time can count in the totals while its title
    // stays out of the statistics.
    writeIndex(data / "private.v1.json", {diary});
    // Dark's facts have an empty title on purpose: the answer must still call it "Dark", and take
    // just the poster and genre from here.
    facts = {{"movie:arrival:2016", {"Arrival", "הגעה", "p1.jpg", {"Drama", "Science Fiction"}}},
             {"show:dark", {"", "", "p2.jpg", {"Drama"}}}};
  }

  void household() {
    profiles::UserData d;
    // Naming the key is enough to create an empty list for the anonymous viewer, whose profile key
    // is "".
    d.list[""];
    // As text "2025-10-2x" sorts after "2025-10-29" and before "2025-10-31", which puts it inside
    // the week although it is no date. The earliest key, 2024-06-01, is what the answers report as
    // "exactFrom".
    d.days[""] = {{"2024-06-01", 120}, {"2025-10-25", 59}, {"2025-10-26", 1200},
                  {"2025-10-27", 700}, {"2025-10-29", 3000}, {"2025-10-2x", 100}};
    // All-time totals, used by the "all" range in place of the watched history. They differ from
    // it deliberately: Dark is 2500 here but 3290 over the week, so an answer that mixes up the
    // two sources fails.
    d.titles[""] = {{"movie:arrival:2016", 4000}, {"show:dark", 2500}, {"movie:diary:0", 300}, {"movie:heat:1995", 30}};
    // Dark 1 at 2900 of 3000 s and Arrival at 5800 of 6000 s both count as finished. Arrival is
    // then estimated at its full 6000 s, starting at 1682964000 - 6000 = 1682958000, while its
    // hour is that of the stored time, 20. Heat's 61 s are estimated as 61, which makes 6061 in
    // all; Alien's 60 s are one too few.
    d.progress[""] = {{dark1.ID, {2900, kDarkFinished}},
                      {arrival.ID, {5800, kArrivalDone}},
                      {heat.ID, {61, kHeatUpdated}},
                      {alien.ID, {60, kAlienUpdated}}};
    userData(d);
    WatchedData w;
    // Each day holds seconds by title, a time by title and seconds by hour of the day. The hours
    // must agree with the titles: on 10-29 Dark's 2500 s from 20:30 are 1800 s up to 21:00 and 700
    // s after it, beside Heat's 500 s in hour 19. The first day here becomes "hoursFrom".
    w.profiles[""] = {
        {"2025-10-26", {{{"movie:arrival:2016", 1000}, {"movie:diary:0", 200}},
                        {{"movie:arrival:2016", kArrivalAt}, {"movie:diary:0", kDiaryAt}},
                        {{"20", 1200}}}},
        {"2025-10-27", {{{"show:dark", 700}}, {{"show:dark", kDarkAt27}}, {{"21", 700}}}},
        {"2025-10-28", {{{"show:dark", 90}}, {{"show:dark", kDarkAt28}}, {{"22", 90}}}},
        {"2025-10-29", {{{"show:dark", 2500}, {"movie:heat:1995", 500}},
                        {{"show:dark", kDarkAt29}, {"movie:heat:1995", kHeatAt29}},
                        {{"19", 500}, {"20", 1800}, {"21", 700}}}},
    };
    watched(w);
  }
  void userData(const profiles::UserData& d) { writeFile(data / "userdata.json", *json::encode(d)); }
  void watched(const WatchedData& w) { writeFile(data / "watched.json", *json::encode(w)); }

  // Comes after the data files and after any change to the age test, because the parts are put
  // together here.
  void start() {
    Server::Parts parts;
    parts.clock = &fakeClock;
    parts.titleRecords = &factsRecords;
    // Without an age test of its own, a test leaves this part unset.
    if (hides) parts.statsHides = &hidesBy;
    Config cfg;
    cfg.MediaDirs = std::vector<std::string>{media};
    cfg.PrivateDirs = {secret};
    s = ::vimbrel::testing::makeServer(data.path(), cfg, std::move(parts));
    ASSERT_TRUE(s);
    // Five is the public index alone; Diary must not be among the library's titles.
    ASSERT_EQ(s->library().Size(), 5u);
    routes = s->routes();
  }

  // The query includes its question mark, and an empty one asks for the raw answer. The request
  // goes straight into the route table, with no socket between.
  Recorder get(const std::string& query, std::vector<std::pair<std::string, std::string>> headers = {},
               const devices::PairedDevice* guest = nullptr) {
    http::Request r = testing::makeRequest({.target = "/api/stats" + query, .headers = std::move(headers)});
    // Sets the mark directly, so a guest test needs no pairing beforehand. The mark holds a copy
    // of the device.
    if (guest) r.setMark(guestKey, *guest);
    Recorder rec;
    routes(r, rec);
    return rec;
  }
  // The answer's body without its line feed.
  std::string body(const std::string& query) {
    Recorder rec = get(query);
    // An EXPECT, because the fatal assertions of GoogleTest cannot be used in a function that
    // returns a value. The query and body in the message tell which case failed.
    EXPECT_EQ(rec.status(), 200) << query << ": " << rec.body();
    std::string b = rec.body();
    // Takes off one line feed at most, so a second one would still show up in a comparison.
    if (!b.empty() && b.back() == '\n') b.pop_back();
    return b;
  }
  boost::json::object answer(const std::string& query) { return boost::json::parse(body(query)).as_object(); }

  // Declared first, so it is built before the members below and destroyed after them. The expected
  // days and hours hold for Berlin.
  TimeZone tz{"Europe/Berlin"};
  testing::TempDir data;
  testing::TempDir root;
  // The paths are built from root, so root has to be declared above them.
  const std::string media = root / "media";
  const std::string secret = root / "private";
  // The length of 6000 s decides what counts as finished and caps what a position can be estimated
  // at.
  const media::Info arrival = record(media + "/Arrival (2016).mp4", "Arrival", 2016, "", 6000);
  const media::Info alien = record(media + "/Alien (1979).mp4", "Alien", 1979, "", 6000);
  const media::Info heat = record(media + "/Heat (1995).mp4", "Heat", 1995, "", 6000);
  // Both episodes belong to the show Dark, so their viewing falls under the one key "show:dark",
  // and their own titles do not appear in the statistics.
  const media::Info dark1 = record(media + "/shows/Dark/Dark S01E01.mkv", "Secrets", 0, "Dark", 3000);
  const media::Info dark2 = record(media + "/shows/Dark/Dark S01E02.mkv", "Lies", 0, "Dark", 3000);
  const media::Info diary = record(secret + "/Diary.mp4", "Diary", 0);
  // The facts and the age test stand above the two objects that hold references to them, so they
  // are built earlier and destroyed later.
  std::map<std::string, TitleFacts> facts;
  std::function<TitleTest(const std::string&)> hides;
  FactsRecords factsRecords{facts};
  HidesBy hidesBy{hides};
  std::int64_t now = kNow;
  testing::SecondsClock<std::int64_t> fakeClock{now};
  std::unique_ptr<Server> s;
  // Declared after the server, so the handler is destroyed before it.
  http::Handler routes;
};

TEST_F(Stats, EveryRangeOverTheHouseholdsHistory) {
  household();
  start();
  struct Case {
    std::string query, expected;
  };
  // The week is the 7 days and the month the 30 days that end today, not calendar ones. A year
  // without a number means the current one, so two cases share an answer. The year runs to 31
  // December, past today, with twelve points.
  const Case cases[] = {
      {"?range=week", R"({"range":"week","from":"2025-10-25","to":"2025-10-31",)" + kRecentFigures +
                          R"("series":)" + octoberSeries(25, kOctober) + "," + kRecentRest},
      {"?range=month", R"({"range":"month","from":"2025-10-02","to":"2025-10-31",)" + kRecentFigures +
                           R"("series":)" + octoberSeries(2, kOctober) + "," + kRecentRest},
      {"?range=year", R"({"range":"year","year":2025,"from":"2025-01-01","to":"2025-12-31",)" + kRecentFigures +
                          R"("series":)" + months(2025, 10, "5149") + "," + kRecentRest},
      {"?range=year&year=2025", R"({"range":"year","year":2025,"from":"2025-01-01","to":"2025-12-31",)" +
                                    kRecentFigures + R"("series":)" + months(2025, 10, "5149") + "," + kRecentRest},
      {"?range=year&year=2023", R"({"range":"year","year":2023,"from":"2023-01-01","to":"2023-12-31",)" + k2023Rest},
      {"?range=all", R"({"range":"all","to":"2025-10-31",)" + kAllRest},
  };
  for (const Case& c : cases) {
    Recorder rec = get(c.query);
    EXPECT_EQ(rec.status(), 200) << c.query;
    EXPECT_EQ(rec.sentHeader("Content-Type"), "application/json") << c.query;
    EXPECT_EQ(rec.sentHeader("Cache-Control"), "no-store") << c.query;
    // Compares the whole text, so a change in the order of keys, in spacing or in the closing line
    // feed fails too.
    EXPECT_EQ(rec.body(), c.expected + "\n") << c.query;
  }
}

TEST_F(Stats, TheRawAnswerIsTheUserDatasDaysAndTitles) {
  household();
  start();
  Recorder rec = get("");
  EXPECT_EQ(rec.status(), 200);
  EXPECT_EQ(rec.sentHeader("Cache-Control"), "");
  // The raw answer does not apply the rules of the ranges: the private Diary and the day that is
  // no date are both here, and 2025-10-28, known from the watched history alone, is not.
  EXPECT_EQ(rec.body(),
            R"({"days":{"2024-06-01":120,"2025-10-25":59,"2025-10-26":1200,"2025-10-27":700,"2025-10-29":3000,)"
            R"("2025-10-2x":100},"titles":{"movie:arrival:2016":4000,"movie:diary:0":300,"movie:heat:1995":30,)"
            R"("show:dark":2500}})"
            "\n");
}

TEST_F(Stats, AnEmptyHistoryGivesEmptyArraysAndFullTables) {
  start();
  // With nothing watched the weekdays, hours and days keep their full length, while "binge" and
  // "first" are left out and the streak has no dates.
  EXPECT_EQ(body("?range=week"),
            R"({"range":"week","from":"2025-10-25","to":"2025-10-31","seconds":0,"estimated":0,"exactFrom":"",)"
            R"("hoursFrom":"","films":0,"episodes":0,"activeDays":0,"series":)" + octoberSeries(25, {}) +
                R"(,"weekdays":[0,0,0,0,0,0,0],"hours":[)" + zeros(24) +
                R"(],"top":[],"genres":[],"streak":{"days":0},"years":[]})");
  EXPECT_EQ(answer("?range=all").at("series").as_array().size(), 0u) << "no active year, no points";
  EXPECT_EQ(body(""), R"({"days":{},"titles":{}})");
}

TEST_F(Stats, AGuestGetsZerosAndAnEmptyRawAnswer) {
  // A full history is in place, so the zeros show that it is kept from the guest.
  household();
  start();
  const devices::PairedDevice guest{.guest = true, .id = "g1234567"};
  Recorder rec = get("?range=year&year=2023", {}, &guest);
  EXPECT_EQ(rec.status(), 200);
  EXPECT_EQ(rec.sentHeader("Cache-Control"), "no-store");
  // The range is repeated but "year" and "from" are missing although a year was asked for, and the
  // series is empty, where a viewer without history gets a point for each day or month.
  EXPECT_EQ(rec.body(),
            R"({"range":"year","to":"2025-10-31","seconds":0,"estimated":0,"exactFrom":"","hoursFrom":"","films":0,)"
            R"("episodes":0,"activeDays":0,"series":[],"weekdays":[0,0,0,0,0,0,0],"hours":[)" + zeros(24) +
                R"(],"top":[],"genres":[],"streak":{"days":0},"years":[],"guest":true})"
                "\n");
  EXPECT_EQ(get("", {}, &guest).body(), "{\"days\":{},\"titles\":{}}\n");
}

TEST_F(Stats, RefusalsAreExact) {
  start();
  struct Case {
    std::string query;
    int status;
    std::string body;
  };
  // The range is judged before the year, so "day" with 1800 gets the message on ranges. The year
  // must be plain digits from 1990 to next year, here 2026, and is checked for "week" as well.
  // "%20" is a leading space, and the twenty digits overflow 64 bits. An empty year counts as
  // none, and without a range the year is not looked at.
  const Case cases[] = {
      {"?range=day", 400, "range is week, month, year or all\n"},
      {"?range=WEEK", 400, "range is week, month, year or all\n"},
      {"?range=day&year=1800", 400, "range is week, month, year or all\n"},
      {"?range=year&year=1989", 400, "bad year\n"},
      {"?range=year&year=2027", 400, "bad year\n"},
      {"?range=week&year=2027", 400, "bad year\n"},
      {"?range=year&year=twenty", 400, "bad year\n"},
      {"?range=year&year=2025.0", 400, "bad year\n"},
      {"?range=year&year=%202025", 400, "bad year\n"},
      {"?range=year&year=99999999999999999999", 400, "bad year\n"},
      {"?range=year&year=1990", 200, ""},
      {"?range=year&year=2026", 200, ""},
      {"?range=year&year=", 200, ""},
      {"?year=1800", 200, ""},
  };
  for (const Case& c : cases) {
    Recorder rec = get(c.query);
    EXPECT_EQ(rec.status(), c.status) << c.query;
    if (c.status != 200) {
      EXPECT_EQ(rec.body(), c.body) << c.query;
      EXPECT_EQ(rec.sentHeader("Content-Type"), "text/plain; charset=utf-8") << c.query;
    }
  }
  auto next = answer("?range=year&year=2026");
  EXPECT_EQ(next.at("year"), 2026);
  EXPECT_EQ(next.at("series").as_array().size(), 12u) << "next year is an empty year";
}

TEST_F(Stats, EachProfileSeesItsOwnAndWithoutAProfileNothing) {
  // The file stores a key derived from the token, while the request further down sends the token
  // itself.
  writeFile(data / "profiles.json",
            R"({"profiles":[{"id":"0123456789ab","name":"Ann","color":"#7c5cff"},)"
            R"({"id":"ba9876543210","name":"Ben","color":"#7c5cff"}],"sessions":{")" +
                profiles::sessionKey("ann-token") + R"(":"0123456789ab"}})");
  profiles::UserData d;
  d.days["0123456789ab"] = {{"2025-10-30", 100}};
  // Ben's figure is there to be missed: if the profiles were mixed, Ann's total would not be
  // exactly 100.
  d.days["ba9876543210"] = {{"2025-10-30", 999}};
  userData(d);
  start();
  Recorder none = get("?range=week");
  EXPECT_EQ(none.status(), 401);
  EXPECT_EQ(none.body(), "choose a profile\n");
  Recorder ann = get("?range=week", {{"X-Vimbrel-Profile", "ann-token"}});
  ASSERT_EQ(ann.status(), 200);
  EXPECT_EQ(boost::json::parse(ann.body()).at("seconds"), 100);
}

// A profile's age limit hides titles from every per-title figure; the time still counts.
TEST_F(Stats, TitlesTheAgeLimitHidesLeaveEveryPerTitleFigure) {
  household();
  std::vector<std::string> asked;
  hides = [&](const std::string& profile) -> TitleTest {
    // For a profile other than the anonymous one the function returns an empty test.
    if (profile != "") return {};
    return [&](std::string_view key) {
      asked.emplace_back(key);
      return key == "show:dark";
    };
  };
  start();
  auto week = answer("?range=week");
  // Dark's 3290 s stay in the total of 5149 although the title is hidden.
  EXPECT_EQ(week.at("seconds"), 5149);
  EXPECT_EQ(week.at("episodes"), 0) << "the finished episode is of a hidden title";
  std::vector<std::string> top;
  for (const auto& t : week.at("top").as_array()) top.emplace_back(t.at("key").as_string());
  EXPECT_EQ(top, (std::vector<std::string>{"movie:arrival:2016", "movie:heat:1995"}));
  // Of the binge on 10-29 Heat alone is left to be named.
  EXPECT_EQ(week.at("binge").at("titles").as_array().size(), 1u);
  // Drama falls from 4290 to 1000, Arrival's share, once Dark's 3290 are gone.
  EXPECT_EQ(week.at("genres").as_array().at(0).at("seconds"), 1000);
  // Sorting brings equal keys together, so adjacent_find reaches the end just when no key was
  // asked twice. The check comes before the next request, which may ask about the same keys again.
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(std::adjacent_find(asked.begin(), asked.end()), asked.end()) << "each key is asked once";

  // The raw answer loses the hidden title too, but its days stay as they were.
  EXPECT_EQ(body(""), R"({"days":{"2024-06-01":120,"2025-10-25":59,"2025-10-26":1200,"2025-10-27":700,)"
                      R"("2025-10-29":3000,"2025-10-2x":100},"titles":{"movie:arrival:2016":4000,)"
                      R"("movie:diary:0":300,"movie:heat:1995":30}})");
}

// The rules one at a time, each on a history of its own.
struct RuleCase {
  const char* name;
  std::map<std::string, double> days;  // user-data days of the anonymous viewer
  // The names stand for item IDs, which are known once the fixture exists; the test looks them up.
  std::vector<std::pair<std::string, profiles::Position>> positions;  // by item: "arrival", "dark1", "short"
  std::string query;
  // The text "absent" is not JSON but means that the key must be missing from the answer.
  std::map<std::string, std::string> expected;  // key of the answer -> its JSON
};

// GoogleTest finds this by its name and prints the case's name in place of the bytes of the
// struct.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class StatsRules : public Stats, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(StatsRules, Hold) {
  const RuleCase& c = GetParam();
  const media::Info shortFilm = record(media + "/Short (2020).mp4", "Short", 2020, "", 62);
  // Replaces the index from SetUp with one of six films and episodes. That is why this test builds
  // its own server: start() insists on five. No title records are passed either, so the expected
  // titles have no posters.
  writeIndex(data / "library.v2.json", {arrival, alien, dark1, dark2, heat, shortFilm});
  profiles::UserData d;
  d.days[""] = c.days;
  const std::map<std::string, std::string> ids{{"arrival", arrival.ID}, {"dark1", dark1.ID}, {"short", shortFilm.ID}};
  // at() throws on a name that is not in the table, so a misspelt item fails the test instead of
  // adding an unknown one.
  for (const auto& [item, p] : c.positions) d.progress[""][ids.at(item)] = p;
  userData(d);
  Server::Parts parts;
  parts.clock = &fakeClock;
  Config cfg;
  cfg.MediaDirs = std::vector<std::string>{media};
  s = ::vimbrel::testing::makeServer(data.path(), cfg, std::move(parts));
  ASSERT_TRUE(s);
  routes = s->routes();
  auto a = answer(c.query);
  for (const auto& [key, json] : c.expected) {
    if (json == "absent") {
      EXPECT_FALSE(a.contains(key)) << key;
    } else {
      ASSERT_TRUE(a.contains(key)) << key;
      // Serialized text has no spaces and keeps the order of the keys, so the expected values must
      // be written in the same way.
      EXPECT_EQ(boost::json::serialize(a.at(key)), json) << key;
    }
  }
}

// Most cases sit on either side of a limit: 59 and 60 s for an active day, 599 and 600 s for a
// binge, 60 and 61 s for an estimate. Of two equal binges the earlier day wins. "Short" lasts 62
// s, so 60 s finish it but are too few to estimate, and a position of 500 s is cut to 62. With no
// exact records, 120 s stored at 11:59 today fall into hour 11, with 11 zeros before and 12 after.
INSTANTIATE_TEST_SUITE_P(
    One, StatsRules,
    ::testing::Values(
        RuleCase{"FiftyNineSecondsCountButMakeNothingActive", {{"2025-10-30", 59}}, {}, "?range=all",
                 {{"seconds", "59"}, {"activeDays", "0"}, {"years", "[]"}, {"series", "[]"}}},
        RuleCase{"SixtySecondsMakeTheDayAndItsYearActive", {{"2025-10-30", 60}}, {}, "?range=all",
                 {{"activeDays", "1"}, {"years", "[2025]"}, {"series", R"([{"label":"2025","seconds":60}])"}}},
        RuleCase{"TheAllSeriesRunsThroughYearsWithoutViewing", {{"2022-02-02", 100}, {"2025-10-30", 100}}, {},
                 "?range=all",
                 {{"series", R"([{"label":"2022","seconds":100},{"label":"2023","seconds":0},)"
                             R"({"label":"2024","seconds":0},{"label":"2025","seconds":100}])"}}},
        RuleCase{"ABingeNeedsTenMinutes", {{"2025-10-30", 599}}, {}, "?range=week", {{"binge", "absent"}}},
        RuleCase{"TenMinutesAreABinge", {{"2025-10-29", 600}, {"2025-10-30", 600}}, {}, "?range=week",
                 {{"binge", R"({"day":"2025-10-29","seconds":600,"titles":[]})"}}},
        RuleCase{"AGapOfOneDayEndsTheRun", {{"2025-10-27", 60}, {"2025-10-29", 60}, {"2025-10-30", 60}}, {},
                 "?range=week", {{"streak", R"({"days":2,"from":"2025-10-29","to":"2025-10-30"})"}}},
        RuleCase{"TheSummerTimeChangeKeepsARun", {{"2025-10-25", 60}, {"2025-10-26", 60}, {"2025-10-27", 60}}, {},
                 "?range=week", {{"streak", R"({"days":3,"from":"2025-10-25","to":"2025-10-27"})"}}},
        RuleCase{"ADateThatIsNoDateCountsButHasNoWeekday", {{"2025-10-3", 100}}, {}, "?range=week",
                 {{"seconds", "100"}, {"activeDays", "1"}, {"weekdays", "[0,0,0,0,0,0,0]"}, {"streak", R"({"days":0})"}}},
        RuleCase{"AFinishedPositionCountsWithoutWatchTime", {{"2025-10-01", 60}}, {{"dark1", {2850, kNow - 3600}}},
                 "?range=week",
                 {{"episodes", "1"}, {"films", "0"}, {"seconds", "0"}, {"activeDays", "1"},
                  {"top", R"([{"key":"show:dark","name":"Dark","kind":"show","seconds":0,"finished":1}])"}}},
        RuleCase{"SixtyOneSecondsBeforeTheExactRecordsAreEstimated", {{"2025-10-30", 100}},
                 {{"arrival", {61, kArrivalDone}}}, "?range=all",
                 {{"seconds", "161"}, {"estimated", "61"}, {"years", "[2023,2025]"},
                  {"first", R"({"key":"movie:arrival:2016","name":"Arrival","kind":"movie","seconds":0,"at":1682963939})"}}},
        RuleCase{"SixtySecondsAreNot", {{"2025-10-30", 100}}, {{"arrival", {60, kArrivalDone}}}, "?range=all",
                 {{"seconds", "100"}, {"estimated", "0"}, {"years", "[2025]"}, {"first", "absent"}}},
        RuleCase{"AFinishAtSixtySecondsStillCounts", {{"2025-10-30", 100}}, {{"short", {60, kArrivalDone}}},
                 "?range=all", {{"films", "1"}, {"estimated", "0"}}},
        RuleCase{"APositionBeyondTheDurationIsEstimatedAsTheDuration", {}, {{"short", {500, kArrivalDone}}},
                 "?range=all", {{"estimated", "62"}, {"films", "1"}}},
        RuleCase{"WithoutExactRecordsEveryPositionIsEarly", {}, {{"arrival", {120, kNow - 60}}}, "?range=week",
                 {{"estimated", "120"}, {"activeDays", "1"}, {"hours", "[" + zeros(11) + ",120," + zeros(12) + "]"}}},
        RuleCase{"APositionWithoutATimeIsLeftOut", {}, {{"arrival", {120, 0}}}, "?range=all",
                 {{"estimated", "0"}, {"years", "[]"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Damaged sources never break an answer: every number stays one JSON can carry.
TEST_F(Stats, NumbersNoViewingGivesAndForeignKeysGiveAWholeAnswer) {
  profiles::UserData d;
  // Two days of 1e300 s, a negative day, an empty key and a month 99 are all values the types
  // allow, so they can reach the sums.
  d.days[""] = {{"2025-10-30", 1e300}, {"2025-10-29", 1e300}, {"2025-10-28", -50}, {"", 70}, {"9999-99-99", 70}};
  d.titles[""] = {{"show:x", 1e300}, {"", 5}};
  // The second ID matches no title in the library.
  d.progress[""] = {{arrival.ID, {1e300, kArrivalDone}}, {"ffffffffffffffff", {5, kNow}}};
  userData(d);
  // Written by hand as text. It mixes a future day, a negative time, an empty title key and a day
  // that is no date, and of the hours only "3" is written as an hour should be.
  writeFile(data / "watched.json",
            R"({"v":1,"profiles":{"":{"2030-01-01":{"s":{"show:future":500},"at":{"show:future":1900000000}},)"
            R"("2025-10-30":{"s":{"show:dark":100,"":5},"at":{"show:dark":-7},"h":{"24":5,"07":5,"x":5,"-1":5,"3":2}},)"
            R"("garbage":{"s":{"show:dark":1}}}}})");
  start();
  for (const char* q : {"?range=week", "?range=month", "?range=year", "?range=year&year=2026", "?range=all", ""}) {
    Recorder rec = get(q);
    ASSERT_EQ(rec.status(), 200) << q;
    ASSERT_FALSE(rec.body().empty()) << q;
    // With an error code the parser reports bad JSON instead of throwing, so the failure can name
    // the query and show the body.
    boost::system::error_code ec;
    (void)boost::json::parse(rec.body(), ec);
    EXPECT_FALSE(ec) << q << ": " << rec.body();
  }
  auto week = answer("?range=week");
  // "24" and "-1" are out of range, "x" is no number and "07" has a leading zero; their 5 s each
  // are dropped, which leaves the 2 s of hour 3.
  EXPECT_EQ(boost::json::serialize(week.at("hours")), "[0,0,0,2," + zeros(20) + "]") << "only hours 0 to 23 as written";
  EXPECT_FALSE(week.contains("first")) << "a time before 1970 is no first viewing";
  auto next = answer("?range=year&year=2026");
  EXPECT_EQ(next.at("seconds"), 0) << "a day of 2030 is outside next year";
}

TEST(StatsNames, AKeyMakesAName) {
  // The prefix goes, and for a film also the last colon with the year, so "2001: a space odyssey"
  // keeps its inner colon. With nothing before that colon, as in "movie::1999", the rest stays
  // whole. Runs of spaces and tabs become one space and trailing ones go. Each word's first letter
  // is raised, "ü" and "é" included, and the others are left alone. A broken first byte becomes
  // the replacement character, while the broken byte after it is kept.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"show:the office", "The Office"},
      {"movie:blade runner 2049:2017", "Blade Runner 2049"},
      {"movie:2001: a space odyssey:1968", "2001: A Space Odyssey"},
      {"movie::1999", ":1999"},
      {"movie:über  ich:0", "Über Ich"},
      {"show:élan\tvital ", "Élan Vital"},
      {"show:mIxEd", "MIxEd"},
      {"something else", "Something Else"},
      {"", ""},
      {"show:\xff\xfe bad", "\xef\xbf\xbd\xfe Bad"},
  };
  for (const auto& [key, name] : cases) EXPECT_EQ(nameFromKey(key), name) << key;
}

}  // namespace
}  // namespace vimbrel::server
