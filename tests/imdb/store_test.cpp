/*
 * Runs the store's updates against a local fake service that hands out small gzip-compressed
 * datasets, with a clock the tests move by hand. The fixture keeps the rows in a Datasets value
 * and serves compressed copies of them, so a test that changes the rows has to call serve again
 * before the next update. An update's effects are then seen in three places: the store's getters,
 * the list of files the service was asked for, and imdb.json, read as text or through a newly
 * opened store. Old state is set up by writing imdb.json before the store is opened.
 */
#include "imdb/store.h"
#include "imdb/dataset.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "imdb/datasets.h"
#include "support/fake_service.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace vimbrel::imdb {
namespace {

using namespace testdata;
using testing::FakeService;
using testing::LogCapture;
using testing::TempDir;

// The clock's start in seconds. The first update test spells this number out in the JSON text it
// expects, so the two must change together.
constexpr std::int64_t T0 = 1'900'000'000;
constexpr std::int64_t day = 24 * 3600;

// Used both to register an answer and to compare with the logged request paths, hence the leading
// slash.
const char* const episodeFile = "/title.episode.tsv.gz";
const char* const ratingsFile = "/title.ratings.tsv.gz";
const char* const basicsFile = "/title.basics.tsv.gz";

// Adding 100000 keeps the ids equally long and apart from the short ids used elsewhere: 0 gives
// tt5100000 and 259 gives tt5100259.
std::string chartID(int i) { return "tt5" + std::to_string(100000 + i); }

// The datasets the tests serve, as rows; each test changes what it needs.
struct Datasets {
  // For tt2 two of the four rows are usable: tt21 as 1-3 and tt24, written "01" and "010", as
  // 1-10. The row for tt3 is there to be ignored when nobody asks for that series.
  std::vector<std::string> episodes = {
      episodeLine("tt21", "tt2", "1", "3"),  episodeLine("tt22", "tt2", "\\N", "4"),
      episodeLine("tt23", "tt2", "2", "\\N"), episodeLine("tt24", "tt2", "01", "010"),
      episodeLine("tt31", "tt3", "1", "1"),
  };
  // The votes stay below 25,000, so these titles cannot enter the top list. The row for tt1 must
  // stay first, since a later test replaces it by index.
  std::vector<std::string> ratings = {
      ratingLine("tt1", "8.3", 1000), ratingLine("tt2", "7.7", 5000), ratingLine("tt21", "8", 100),
      ratingLine("tt22", "9", 100),   ratingLine("tt23", "7", 5),     ratingLine("tt24", "6.5", 5),
      ratingLine("tt31", "6", 10),
  };
  std::vector<std::string> basics;

  // `n` films that qualify for the top list, all rated below 8.
  void chartFilms(int n) {
    // Ratings cycle from 6.0 to 7.8 and votes start at 30,000, above the 25,000 needed. For i = 20
    // the rating is 6 + 1/10, printed as "6.100000" and cut to "6.1", with 32,000 votes.
    for (int i = 0; i < n; ++i) {
      ratings.push_back(ratingLine(chartID(i), std::to_string(6 + (i % 19) / 10.0).substr(0, 3), 30000 + 100 * i));
      basics.push_back(basicsLine(chartID(i), "movie", "Drama"));
    }
  }
};

class StoreTest : public ::testing::Test {
 protected:
  // A failed start ends the set-up with a fatal failure, so the test body does not run with a null
  // service.
  void SetUp() override {
    fake = FakeService::start();
    ASSERT_TRUE(fake);
    // Ten more films than the 250 the list holds, so a list can be made by default.
    data.chartFilms(260);
    serve(data);
  }

  std::string path() const { return dir / "imdb.json"; }

  // An empty path means the fixture's imdb.json. The base and clock in the options are
  // overwritten; the other options pass through. The clock callback captures the fixture, so a
  // store must not be used after it.
  std::unique_ptr<Store> open(const std::string& at = "", Options o = {}) {
    o.base = fake->base();
    o.now = [this] { return clock.load(); };
    return Store::Open(at.empty() ? path() : at, std::move(o));
  }

  // Compresses the rows as they are now; later changes to them stay unseen until this is called
  // again.
  void serve(const Datasets& d) {
    serveFile(episodeFile, gzip(std::string(episodeHeader) + "\n" + lines(d.episodes)));
    serveFile(ratingsFile, gzip(std::string(ratingsHeader) + "\n" + lines(d.ratings)));
    serveFile(basicsFile, gzip(std::string(basicsHeader) + "\n" + lines(d.basics)));
  }
  // Answers one file differently, for instance with an error status. Calling serve afterwards
  // brings the normal answers back.
  void serveFile(const std::string& file, std::string body, int status = 200) {
    fake->on(file, {.status = status, .contentType = "application/gzip", .body = std::move(body)});
  }

  // Call this before open, since the store reads the file when it opens. A failed assertion here
  // leaves just this helper, not the calling test.
  void preload(const Data& d) {
    auto text = json::encode(d);
    ASSERT_TRUE(text);
    std::ofstream(path()) << *text;
  }

  // The files asked for since the last call, in order.
  std::vector<std::string> asked() {
    // Reading also empties the log, so a call whose result is dropped serves to forget earlier
    // requests.
    std::vector<std::string> out;
    for (const auto& r : fake->log()) out.push_back(r.path);
    fake->clearLog();
    return out;
  }

  // The full qualification is needed because the bare name would find this member again.
  std::string fileText() const { return ::vimbrel::testing::fileText(path()); }

  // Compares whole lines; tests that know just the beginning of a message look for the prefix
  // themselves.
  static bool logged(LogCapture& log, const std::string& line) {
    for (const auto& l : log.lines()) {
      if (l == line) return true;
    }
    return false;
  }

  TempDir dir;
  std::unique_ptr<FakeService> fake;
  Datasets data;
  // Atomic because the store may read it from several updating threads.
  std::atomic<std::int64_t> clock{T0};
};

TEST_F(StoreTest, AFirstUpdateReadsTheThreeFilesAndKeepsWhatTheLibraryAsked) {
  // By far the best rating and the most votes, so this title must come out as rank 1.
  data.ratings.push_back(ratingLine("ttBest", "9.5", 2'000'000));
  data.basics.push_back(basicsLine("ttBest", "movie", "Crime,Drama"));
  serve(data);
  auto s = open();
  // Before the first update the getters answer with 0 or null instead of failing.
  EXPECT_EQ(s->Title("tt1"), 0);
  EXPECT_EQ(s->Top("ttBest"), 0);
  EXPECT_EQ(s->Episodes("tt2"), nullptr);
  const std::uint64_t gen = s->Generation();

  LogCapture log;
  // The empty id must be dropped: it does not show up among the asked ids below.
  s->Update({"tt1", "tt9", "ttBest", ""}, {"tt2"});
  // A ratings row has just an id, and it takes the episodes file to tell that tt21 is 1-3 of tt2.
  // The test holds the store to reading that file first.
  EXPECT_EQ(asked(), (std::vector<std::string>{episodeFile, ratingsFile, basicsFile}));
  EXPECT_EQ(s->Title("tt1"), 8.3);
  EXPECT_EQ(s->Title("tt2"), 7.7);  // a series gets its own rating besides its episodes'
  EXPECT_EQ(s->Title("tt9"), 0);    // asked for, unknown to IMDb
  EXPECT_EQ(s->Title("tt31"), 0);   // rated, but nobody asked
  auto eps = s->Episodes("tt2");
  ASSERT_NE(eps, nullptr);
  // Season "\N" or episode "\N" give nothing; "01"/"010" read as numbers.
  EXPECT_EQ(*eps, (std::map<std::string, double>{{"1-3", 8}, {"1-10", 6.5}}));
  EXPECT_EQ(s->Episodes("tt3"), nullptr);
  EXPECT_EQ(s->Top("ttBest"), 1);
  EXPECT_EQ(s->Top("tt1"), 0);
  EXPECT_GT(s->Generation(), gen);
  // The three titles are tt1, tt2 and ttBest; tt9 has no rating and is not counted. The two
  // episodes are 1-3 and 1-10.
  EXPECT_TRUE(logged(log, "imdb: ratings for 3 titles and 2 episodes"));

  Data d = s->content();
  EXPECT_EQ(d.fetched, T0);
  EXPECT_EQ(d.topFetched, T0);
  // tt9 is remembered although IMDb has no rating for it; otherwise it would look like a new id at
  // every update.
  EXPECT_EQ(d.asked, (std::map<std::string, bool>{{"tt1", true}, {"tt2", true}, {"tt9", true}, {"ttBest", true}}));
  EXPECT_EQ(d.top.size(), 250u);
  // 261 films qualify and 250 are kept. With 250 different whole numbers, the lowest 1 and the
  // highest 250, no rank is missing or shared.
  std::set<int> ranks;
  for (const auto& [id, rank] : d.top) ranks.insert(rank);
  EXPECT_EQ(ranks.size(), 250u);
  EXPECT_EQ(*ranks.begin(), 1);
  EXPECT_EQ(*ranks.rbegin(), 250);

  // imdb.json: compact, every member in its order, owner-only, and read back whole.
  std::string text = fileText();
  // Keys are ordered as text, which puts "1-10" before "1-3", and whole ratings are written
  // without a decimal point.
  EXPECT_TRUE(text.starts_with(R"({"fetched":1900000000,"titles":{"tt1":8.3,"tt2":7.7,"ttBest":9.5},"episodes":{"tt2":{"1-10":6.5,"1-3":8}},"asked":{"tt1":true,"tt2":true,"tt9":true,"ttBest":true},"top":{)"))
      << text;
  EXPECT_TRUE(text.ends_with(R"(},"topFetched":1900000000})")) << text;
  struct stat st{};
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(open()->content(), d);
}

// Both age limits are strict: ratings exactly 7 days old are left alone, one second more makes
// them due. A stored time in the future counts as due too, so a clock once set wrong cannot block
// updates for long.
TEST_F(StoreTest, WhenAnUpdateIsDue) {
  Data fresh;
  fresh.fetched = T0 - 3 * day;
  fresh.topFetched = T0 - 10 * day;
  // tt2 is asked but has no rating in titles, so the cases also show that newness depends on the
  // asked ids, not on the ratings found.
  fresh.asked = {{"tt1", true}, {"tt2", true}};
  fresh.titles = {{"tt1", 8.3}};
  const std::vector<std::string> none;
  const std::vector<std::string> all = {episodeFile, ratingsFile, basicsFile};
  // The episodes file belongs here because these cases ask for a series. When the top list alone
  // is due, all three files are expected, as ranking needs the ratings and votes too.
  const std::vector<std::string> ratingsOnly = {episodeFile, ratingsFile};
  struct Case {
    const char* name;
    std::int64_t fetchedAge;
    std::int64_t topAge;
    std::vector<std::string> films;
    std::vector<std::string> series;
    std::vector<std::string> want;
  } cases[] = {
      {"everything asked, ratings 3 days old, top list 10 days", 3 * day, 10 * day, {"tt1"}, {"tt2"}, none},
      {"an empty id is not a new one", 3 * day, 10 * day, {"tt1", ""}, {"tt2", ""}, none},
      {"an id fewer than before is not a new one", 3 * day, 10 * day, {}, {"tt2"}, none},
      {"exactly 7 days old", 7 * day, 10 * day, {"tt1"}, {"tt2"}, none},
      {"a new film, whatever the age", 0, 0, {"tt1", "tt7"}, {"tt2"}, ratingsOnly},
      {"a new series", 3 * day, 10 * day, {"tt1"}, {"tt2", "tt3"}, ratingsOnly},
      {"ratings over 7 days old", 7 * day + 1, 10 * day, {"tt1"}, {"tt2"}, ratingsOnly},
      {"no series: no episodes file", 8 * day, 10 * day, {"tt1"}, {}, {ratingsFile}},
      {"top list over 30 days old", 3 * day, 30 * day + 1, {"tt1"}, {"tt2"}, all},
      {"times ahead of the clock", -2 * day, -2 * day, {"tt1"}, {"tt2"}, all},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Data d = fresh;
    d.fetched = T0 - c.fetchedAge;
    d.topFetched = T0 - c.topAge;
    preload(d);
    auto s = open();
    // Drops anything logged so far, so the next check sees the requests of this update alone.
    asked();
    s->Update(c.films, c.series);
    EXPECT_EQ(asked(), c.want);
  }
}

// The probes are rated 9.9, above every film around them, so one missing from the list was refused
// and not merely pushed out by better films.
TEST_F(StoreTest, WhichFilmsEnterTheTopList) {
  struct Probe {
    const char* name;
    std::string rating;
    std::string votes;
    std::string type;
    std::string genres;
    bool basicsWhole = true;
    bool ranked;
  } probes[] = {
      {"24,999 votes", "9.9", "24999", "movie", "Drama", true, false},
      {"25,000 votes", "9.9", "25000", "movie", "Drama", true, true},
      {"a documentary with a million votes", "9.9", "1000000", "movie", "Documentary", true, false},
      {"a documentary among other genres", "9.9", "1000000", "movie", "Biography,Documentary,War", true, false},
      {"a television film", "9.9", "1000000", "tvMovie", "Drama", true, false},
      {"a series", "9.9", "1000000", "tvSeries", "Drama", true, false},
      {"a basics line cut short", "9.9", "1000000", "movie", "Drama", false, false},
      {"votes that are not a number", "9.9", "\\N", "movie", "Drama", true, false},
      {"a genre that only begins like it", "9.9", "1000000", "movie", "Documentary-ish", true, true},
  };
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < std::size(probes); ++i) {
    const Probe& p = probes[i];
    std::string id = "tt8" + std::to_string(i);
    ids.push_back(id);
    // Joined by hand because ratingLine takes the votes as a number and one probe needs "\N"
    // there.
    data.ratings.push_back(id + "\t" + p.rating + "\t" + p.votes);
    std::string line = basicsLine(id, p.type, p.genres);
    // Cuts off the last tab and the genres, leaving eight of the nine columns.
    if (!p.basicsWhole) line = line.substr(0, line.rfind('\t'));
    data.basics.push_back(line);
  }
  // The weighted rating: few votes pull a rating towards the mean of the list.
  data.ratings.push_back(ratingLine("ttFew", "9.0", 25000));
  // By plain rating ttFew, at 9.0, would beat ttMany, at 8.8. The expected order is the reverse,
  // so the number of votes must weigh in.
  data.ratings.push_back(ratingLine("ttMany", "8.8", 2'000'000));
  data.basics.push_back(basicsLine("ttFew", "movie", "Drama"));
  data.basics.push_back(basicsLine("ttMany", "movie", "Drama"));
  // A title listed twice is still ranked once.
  data.basics.push_back(basicsLine("ttMany", "movie", "Drama"));
  serve(data);
  auto s = open();
  // An empty library still gets a top list, since a store that has never fetched is due.
  s->Update({}, {});
  for (std::size_t i = 0; i < std::size(probes); ++i) {
    EXPECT_EQ(s->Top(ids[i]) > 0, probes[i].ranked) << probes[i].name;
  }
  ASSERT_GT(s->Top("ttMany"), 0);
  ASSERT_GT(s->Top("ttFew"), 0);
  // A smaller rank is the better place.
  EXPECT_LT(s->Top("ttMany"), s->Top("ttFew"));
  // The list is a map by id, so if ttMany took two ranks, one would overwrite the other and just
  // 249 different ranks would remain.
  std::set<int> ranks;
  for (const auto& [id, rank] : s->content().top) ranks.insert(rank);
  EXPECT_EQ(ranks.size(), 250u);
  // Nothing was asked for: no ratings kept, only the list.
  EXPECT_TRUE(s->content().titles.empty());
}

TEST_F(StoreTest, TooFewFilmsKeepTheOldListAndStillStoreTheRatings) {
  // Throws away the 260 films from the set-up; 249 is one short of a full list.
  data = Datasets();
  data.chartFilms(249);
  serve(data);
  Data old;
  // Both times lie past their limits, so ratings and list are tried in the same update and can end
  // differently.
  old.fetched = T0 - 40 * day;
  old.topFetched = T0 - 40 * day;
  old.top = {{"ttOld", 1}};
  preload(old);
  auto s = open();
  LogCapture log;
  s->Update({"tt1"}, {});
  // The <nil> stands where an error would: the reads went well and the count gives the reason.
  EXPECT_TRUE(logged(log, "imdb top 250: <nil> (249 films)"));
  EXPECT_EQ(s->Top("ttOld"), 1);
  // The list's time must not move when no new list was made, or the old one would pass as fresh
  // for another 30 days.
  EXPECT_EQ(s->content().topFetched, T0 - 40 * day);
  EXPECT_EQ(s->Title("tt1"), 8.3);
  EXPECT_EQ(s->content().fetched, T0);
  EXPECT_EQ(open()->content(), s->content());
}

// A failure in the episodes or ratings file gives up the whole update: content, generation and the
// file on disk stay as they were. The asked ids stay too, so tt2 still counts as new.
TEST_F(StoreTest, AFailedReadChangesNothing) {
  std::string good = gzip(std::string(ratingsHeader) + "\n" + lines(data.ratings));
  std::string damaged = good;
  // Changes bits in the middle and leaves the gzip header intact. The exact error depends on where
  // the damage shows, so that case expects just the "gzip: " prefix.
  damaged[damaged.size() / 2] ^= 0x5a;
  // The cut of 10 bytes removes the 8-byte gzip trailer and the end of the compressed data. The
  // overlong line is one byte over maxLine.
  struct Case {
    const char* name;
    std::string file;
    std::string body;
    int status;
    std::string logPrefix;
  } cases[] = {
      {"episodes refused", episodeFile, "<html></html>", 500,
       "imdb episodes: " + fake->base() + episodeFile + ": 500 Internal Server Error"},
      {"ratings cut short", ratingsFile, good.substr(0, good.size() - 10), 200,
       "imdb ratings: gzip: the compressed data ends early"},
      {"ratings damaged", ratingsFile, damaged, 200, "imdb ratings: gzip: "},
      {"ratings not gzip", ratingsFile, "tconst\taverageRating\n", 200, "imdb ratings: gzip: incorrect header check"},
      {"ratings with an overlong line", ratingsFile, gzip("h\n" + std::string(maxLine + 1, 'x')), 200,
       "imdb ratings: imdb dataset: a line is longer than"},
  };
  Data old;
  old.fetched = T0 - 8 * day;
  old.topFetched = T0 - 40 * day;
  old.titles = {{"tt1", 5.5}};
  old.top = {{"ttOld", 1}};
  old.asked = {{"tt1", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores all three good files first, since the previous case replaced one of them.
    serve(data);
    serveFile(c.file, c.body, c.status);
    preload(old);
    const std::string before = fileText();
    auto s = open();
    const std::uint64_t gen = s->Generation();
    LogCapture log;
    s->Update({"tt1"}, {"tt2"});
    bool found = false;
    for (const auto& l : log.lines()) found = found || l.starts_with(c.logPrefix);
    EXPECT_TRUE(found) << c.logPrefix;
    EXPECT_EQ(s->content(), old);
    EXPECT_EQ(s->Generation(), gen);
    EXPECT_EQ(fileText(), before);
  }
}

TEST_F(StoreTest, AFailedTopListKeepsTheOldOneAndStoresTheRatings) {
  // Ratings come from other files, so a missing basics file must cost the list alone.
  serveFile(basicsFile, "", 404);
  Data old;
  // With fetched left at 0 the ratings are due, and 31 days make the list due as well.
  old.top = {{"ttOld", 7}};
  old.topFetched = T0 - 31 * day;
  preload(old);
  auto s = open();
  LogCapture log;
  s->Update({"tt1"}, {});
  EXPECT_TRUE(logged(log, "imdb top 250: " + fake->base() + basicsFile + ": 404 Not Found (0 films)"));
  EXPECT_EQ(s->Top("ttOld"), 7);
  EXPECT_EQ(s->content().topFetched, T0 - 31 * day);
  EXPECT_EQ(s->Title("tt1"), 8.3);
}

// From 3600 seconds each failure doubles the wait: the fifth gives 57600, and the sixth would give
// 115200 but is held at 86400. The count of 100000 shows that a long run of failures must not
// overflow.
TEST(Backoff, DoublesUpToItsMost) {
  struct Case {
    int failures;
    std::int64_t want;
  } cases[] = {{1, 3600}, {2, 7200}, {3, 14400}, {5, 57600}, {6, 86400}, {7, 86400}, {100000, 86400}};
  for (const auto& c : cases) EXPECT_EQ(backoff(c.failures, retryFirst, retryMost), c.want) << c.failures;
  EXPECT_EQ(backoff(4, chartRetryFirst, chartRetryMost), chartRetryMost);
}

// A failing dataset server is not asked for every file again at every library refresh.
TEST_F(StoreTest, AfterAFailureTheDatasetsWaitBeforeTheNextTry) {
  serveFile(ratingsFile, "", 503);
  auto s = open();
  s->Update({"tt1"}, {});
  // The basics file is not asked for once the ratings have failed.
  EXPECT_EQ(asked(), (std::vector<std::string>{ratingsFile}));
  // Each failed try starts a longer wait from its own time. Tries fall at 0, 3600 and 10800
  // seconds, and the third failure's four hours end at 25200. The steps one second earlier must
  // stay quiet.
  struct Step {
    std::int64_t at;                 // seconds after the first failure
    std::vector<std::string> films;  // a new id does not cut the wait short
    bool tries;
  } steps[] = {
      {0, {"tt1"}, false},
      {300, {"tt1", "tt7"}, false},
      {3599, {"tt1"}, false},
      {3600, {"tt1"}, true},                 // second failure: two hours now
      {3600 + 7199, {"tt1"}, false},
      {3600 + 7200, {"tt1"}, true},          // third: four hours
      {3600 + 7200 + 14399, {"tt1"}, false},
  };
  for (const auto& st : steps) {
    SCOPED_TRACE(st.at);
    clock = T0 + st.at;
    s->Update(st.films, {});
    EXPECT_EQ(!asked().empty(), st.tries);
  }
  // Once the server answers again, the update goes through and the count starts over.
  serve(data);
  clock = T0 + 3600 + 7200 + 14400;
  s->Update({"tt1"}, {});
  EXPECT_EQ(s->Title("tt1"), 8.3);
  serveFile(ratingsFile, "", 503);
  // Eight days make the ratings due again, and this try is the first failure of a new count.
  clock += 8 * day;
  s->Update({"tt1"}, {});
  asked();
  // One hour is enough just because the count restarted; a fourth failure in a row would have
  // meant waiting eight hours.
  clock += 3600;
  s->Update({"tt1"}, {});
  EXPECT_FALSE(asked().empty());
}

// The list and the ratings keep separate waits: failing to make a list must neither hold up new
// ids nor cause the large basics file to be read at each update.
TEST_F(StoreTest, ATopListThatCannotBeMadeWaitsWhileTheRatingsGoOn) {
  data = Datasets();
  data.chartFilms(249);
  serve(data);
  auto s = open();
  s->Update({"tt1"}, {});
  EXPECT_EQ(asked(), (std::vector<std::string>{ratingsFile, basicsFile}));
  // The ratings are fresh and the list waits a day: nothing to do.
  clock = T0 + 600;
  s->Update({"tt1"}, {});
  EXPECT_TRUE(asked().empty());
  // A new id reads the ratings, but not the basics.
  clock = T0 + 3600;
  s->Update({"tt1", "tt2"}, {});
  EXPECT_EQ(asked(), (std::vector<std::string>{ratingsFile}));
  EXPECT_EQ(s->Title("tt2"), 7.7);
  // After a day the list is tried again, and made once enough films qualify.
  data = Datasets();
  data.chartFilms(260);
  serve(data);
  clock = T0 + day;
  s->Update({"tt1", "tt2"}, {});
  // The ratings are under a day old, yet they are read again, because the new list is made from
  // them.
  EXPECT_EQ(asked(), (std::vector<std::string>{ratingsFile, basicsFile}));
  EXPECT_EQ(s->content().top.size(), 250u);
  EXPECT_EQ(s->content().topFetched, T0 + day);
}

TEST_F(StoreTest, LinesThatCannotBeReadAreSkipped) {
  data = Datasets();
  // A rating must be above 0 and at most 10, with no stray characters, not even the leading space
  // of ttK. A missing votes column (ttI) or an extra one (ttL) does not spoil the rating.
  data.ratings = {
      "ttA\t11\t5",   "ttB\t0\t5",  "ttC\t-1\t5", "ttD\tnan\t5", "ttE\tinf\t5", "ttF\t7.x\t5",
      "ttG\t\t5",     "ttH",        "ttI\t7.5",   "ttJ\t10\t5",  "ttK\t 7\t5",  "ttL\t7.25\t5\textra",
      "ttM\t\\N\t5",  "\t8\t5",     "ttN\t1e400\t5",
  };
  // Of these rows just tt94 is usable. The others lack a column, have a season that is no number
  // or is negative, or one too large for an integer.
  data.episodes = {
      "tt91\ttt9\t1",                        episodeLine("tt92", "tt9", "x", "1"),
      episodeLine("tt93", "tt9", "-1", "2"), episodeLine("tt94", "tt9", "2", "5"),
      episodeLine("tt95", "tt9", "99999999999999999999", "1"),
  };
  // The bad episode rows get proper ratings, so their absence from the result must come from the
  // episode row.
  for (const char* id : {"tt91", "tt92", "tt93", "tt95"}) data.ratings.push_back(ratingLine(id, "5", 5));
  data.ratings.push_back(ratingLine("tt94", "5.5", 5));
  data.chartFilms(260);
  serve(data);
  auto s = open();
  LogCapture log;
  s->Update({"ttA", "ttB", "ttC", "ttD", "ttE", "ttF", "ttG", "ttH", "ttI", "ttJ", "ttK", "ttL", "ttM", "ttN"},
            {"tt9"});
  EXPECT_EQ(s->content().titles, (std::map<std::string, double>{{"ttI", 7.5}, {"ttJ", 10}, {"ttL", 7.25}}));
  ASSERT_NE(s->Episodes("tt9"), nullptr);
  EXPECT_EQ(*s->Episodes("tt9"), (std::map<std::string, double>{{"2-5", 5.5}}));
  EXPECT_EQ(s->content().top.size(), 250u);
  // Skipped without a word: the only line is the summary.
  for (const auto& l : log.lines()) EXPECT_TRUE(l.starts_with("imdb: ratings for")) << l;
}

// A dataset that lists far more than IMDb's cannot make an update hold all of it.
TEST_F(StoreTest, WhatAnUpdateHoldsIsBounded) {
  {
    Options o;
    // All 260 films have enough votes, so the limit of 100 is passed. The list is given up before
    // the basics file is read, while the ratings are kept.
    o.maxCandidates = 100;
    auto s = open("", o);
    LogCapture log;
    s->Update({"tt1"}, {});
    EXPECT_EQ(asked(), (std::vector<std::string>{ratingsFile}));
    EXPECT_TRUE(logged(log, "imdb top 250: more than 100 titles with 25000 votes or more (0 films)"));
    EXPECT_EQ(s->Title("tt1"), 8.3);
    EXPECT_TRUE(s->content().top.empty());
  }
  {
    // Without this the second store would open with the ratings saved by the first.
    std::filesystem::remove(path());
    Options o;
    // tt2 has two usable rows, one more than allowed. Unlike the limit on candidates, this one
    // ends the whole update, so the store stays empty and the ratings file is not requested.
    o.maxEpisodes = 1;
    auto s = open("", o);
    LogCapture log;
    s->Update({"tt1"}, {"tt2"});
    EXPECT_EQ(asked(), (std::vector<std::string>{episodeFile}));
    EXPECT_TRUE(logged(log, "imdb episodes: more than 1 episodes of the library's series"));
    EXPECT_EQ(s->content(), Data());
  }
}

// Text that is not JSON is kept beside the original path under the .unreadable name. JSON whose
// members have the wrong kind is not set aside, but the store opens empty all the same.
TEST_F(StoreTest, OpeningWhatever) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    bool keptAside;
    double tt1;
  } cases[] = {
      {"no file", std::nullopt, false, 0},
      {"not JSON", std::string("{\"fetched\":12,"), true, 0},
      {"JSON of another shape", std::string(R"({"fetched":12,"titles":[8.1]})"), false, 0},
      {"a number where a rating belongs", std::string(R"({"titles":{"tt1":"8"}})"), false, 0},
      {"a whole file", std::string(R"({"fetched":12,"titles":{"tt1":8.1},"episodes":{},"asked":{"tt1":true},"top":{},"topFetched":0})"), false, 8.1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path());
    // A copy left by an earlier case would make the check on keptAside meaningless.
    std::filesystem::remove(path() + ".unreadable");
    if (c.file) std::ofstream(path()) << *c.file;
    auto s = open();
    EXPECT_EQ(s->Title("tt1"), c.tt1);
    EXPECT_EQ(std::filesystem::exists(path() + ".unreadable"), c.keptAside);
    if (c.tt1 == 0) {
      // Nothing is taken over in part: the valid "fetched":12 is dropped together with the bad
      // titles.
      EXPECT_EQ(s->content(), Data());
    }
  }
  // A store that opened empty is due at once, with nothing in the library yet.
  std::filesystem::remove(path());
  auto s = open();
  s->Update({}, {});
  EXPECT_EQ(asked(), (std::vector<std::string>{ratingsFile, basicsFile}));
}

TEST_F(StoreTest, AFailedSaveStillServesTheNewRatings) {
  // The folder does not exist, so the update can fetch but not save. The new ratings must be
  // served from memory, and the summary is still logged.
  auto s = open(dir / "missing-folder/imdb.json");
  LogCapture log;
  s->Update({"tt1"}, {});
  bool found = false;
  for (const auto& l : log.lines()) found = found || l.starts_with("save imdb ratings: ");
  EXPECT_TRUE(found);
  EXPECT_EQ(s->Title("tt1"), 8.3);
  EXPECT_TRUE(logged(log, "imdb: ratings for 1 titles and 0 episodes"));
}

// The generation can tell readers whether to redo their work, so a refresh that brings equal
// ratings must leave it alone even though the fetch time is saved.
TEST_F(StoreTest, TheGenerationMovesOnlyWhenWhatTheLibraryShowsChanged) {
  auto s = open();
  s->Update({"tt1"}, {"tt2"});
  const std::uint64_t gen = s->Generation();
  // A week later the same ratings come again: fetched moves, the ratings do not.
  clock = T0 + 8 * day;
  s->Update({"tt1"}, {"tt2"});
  EXPECT_EQ(s->content().fetched, T0 + 8 * day);
  EXPECT_EQ(s->Generation(), gen);
  data.ratings[0] = ratingLine("tt1", "8.4", 1001);
  serve(data);
  // Eight days after the second update, so the ratings are due once more.
  clock = T0 + 16 * day;
  s->Update({"tt1"}, {"tt2"});
  EXPECT_EQ(s->Title("tt1"), 8.4);
  EXPECT_GT(s->Generation(), gen);
}

TEST_F(StoreTest, UpdatesRunOneAtATimeAndReadersAreNotHeldUp) {
  // Long enough that the reads below, begun after 100 ms, fall while the first update is still
  // waiting for the service.
  fake->slow(std::chrono::milliseconds(400));
  auto s = open();
  std::thread a([&] { s->Update({"tt1"}, {}); });
  std::thread b([&] { s->Update({"tt1"}, {}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto began = std::chrono::steady_clock::now();
  for (int i = 0; i < 100; ++i) (void)s->Title("tt1");
  // If Title waited for the running update, the first read alone would pass this limit.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(200));
  a.join();
  b.join();
  // The second waited for the first, then found nothing due.
  EXPECT_EQ(asked(), (std::vector<std::string>{ratingsFile, basicsFile}));
  EXPECT_EQ(s->Title("tt1"), 8.3);
}

// The new store would be due at once, so it is the stop that keeps the request log empty.
TEST_F(StoreTest, AStoppedStoreAsksForNothing) {
  auto s = open();
  s->Stop();
  s->Update({"tt1"}, {"tt2"});
  EXPECT_TRUE(asked().empty());
  EXPECT_EQ(s->Title("tt1"), 0);
}

// A caller may hold on to an episode map while an update replaces it; the map it holds must stay
// valid and unchanged.
TEST_F(StoreTest, EpisodeRatingsOutliveTheUpdateThatReplacesThem) {
  auto s = open();
  s->Update({}, {"tt2"});
  auto eps = s->Episodes("tt2");
  ASSERT_NE(eps, nullptr);
  data.episodes.clear();
  serve(data);
  clock = T0 + 8 * day;
  s->Update({}, {"tt2"});
  // A series left without any rated episode gives null, not an empty map.
  EXPECT_EQ(s->Episodes("tt2"), nullptr);
  EXPECT_EQ(eps->at("1-3"), 8);  // the old map, still whole
}

}  // namespace
}  // namespace vimbrel::imdb
