// The manual match: search, pin and unpin against the fake databases.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>

#include "meta/lookup_rules_testing.h"
#include "meta/metadata.h"
#include "meta/records_testing.h"
#include "meta/text.h"
#include "support/fake_databases.h"
#include "support/files.h"
#include "support/meta_timing.h"
#include "support/temp_dir.h"

namespace vimbrel::meta {
namespace {

namespace bj = boost::json;
using testing::FakeDatabases;
using testing::FakeService;
using testing::TempDir;

// The moment the tests' clock stands at. A record made by a pin carries it in `fetched`, which
// lets the pin test compare that field for equality.
constexpr std::int64_t kNow = 1'750'000'000;

using testing::fileText;

// Gives each test its own temporary folder, its own fake databases and a component whose base
// addresses lead to those fakes. meta.json does not exist at the start: records come in through
// put(), which stays in memory, or through a pin, which writes the file. What the component asked
// is read back from the fakes' log.
class PinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = FakeDatabases::start();
    // A fatal failure here makes GoogleTest skip the test body, so no test goes on with a null
    // `db`.
    ASSERT_NE(db, nullptr);
    std::filesystem::create_directories(dir / "art");
    // The component gets pointers to the clock and the pause, and rules that refer to `rules`. A
    // test may therefore fill the gate after this line and the component will still ask it.
    store = std::make_unique<Metadata>(dir / "meta.json", dir / "art", db->bases(),
                                       StandIns{.clock = &clock, .pause = &testing::noPause()}, rules.rules());
  }
  // A film search answer of our own: `n` results with every field a candidate shows.
  void filmResults(int n) {
    // The route takes only film searches. For other paths it returns nullopt, which leaves the
    // canned answer in place.
    db->service().route([n](const FakeService::Request& r) -> std::optional<FakeService::Answer> {
      if (r.path != "/3/search/movie") return std::nullopt;
      bj::array results;
      for (int i = 1; i <= n; ++i) {
        // The odd fields are spread over the first five results: 1 has a proper poster path, 2 no
        // date, 3 an empty overview, 4 a poster path that climbs out of the folder, 5 one that
        // does not begin with a slash. The years follow the number, so film 1 is from 2011 and
        // film 14 from 2024.
        results.push_back({{"id", 1000 + i},
                           {"title", "Film " + std::to_string(i)},
                           {"release_date", i == 2 ? bj::value(nullptr) : bj::value("20" + std::to_string(10 + i) + "-01-01")},
                           {"overview", i == 3 ? "" : "About film " + std::to_string(i) + "."},
                           {"poster_path", i == 1   ? bj::value("/poster1.jpg")
                                           : i == 4 ? bj::value("/../../other/x.jpg")
                                           : i == 5 ? bj::value("@elsewhere.example/x.jpg")
                                                    : bj::value(nullptr)}});
      }
      return FakeService::Answer{.body = bj::serialize(bj::object{{"page", 1}, {"results", std::move(results)}})};
    });
  }

  // Members are destroyed from the last to the first: the component goes before the rules, clock,
  // fakes and folder it works with. Keep `store` last, and `now` ahead of `clock`, which is
  // initialised from it.
  TempDir dir;
  std::unique_ptr<FakeDatabases> db;
  const std::int64_t now = kNow;
  testing::MetaClock<std::int64_t> clock{now};
  TestLookupRules rules;
  std::unique_ptr<Metadata> store;
};

TEST_F(PinTest, AFilmSearchKeepsTheDatabasesOrderUpToTwelve) {
  filmResults(14);
  auto found = store->manualMatch().search(false, "some film", "k1");
  ASSERT_TRUE(found.has_value()) << found.error().message();
  ASSERT_EQ(found->size(), maxCandidates);
  // Only the first five are compared as text, since they hold the odd fields; the whole list would
  // add nothing but plain entries.
  auto text = json::encode(std::vector<Candidate>(found->begin(), found->begin() + 5));
  const std::string image = db->base() + "/t/p/w185";
  // No year for a missing date, no overview when empty, no poster for a path that is not
  // one of the image server's pictures.
  EXPECT_EQ(*text, R"([{"id":1001,"title":"Film 1","year":2011,"overview":"About film 1.","poster":")" + image +
                       R"(/poster1.jpg"},{"id":1002,"title":"Film 2","overview":"About film 2."},)"
                       R"({"id":1003,"title":"Film 3","year":2013},)"
                       R"({"id":1004,"title":"Film 4","year":2014,"overview":"About film 4."},)"
                       R"({"id":1005,"title":"Film 5","year":2015,"overview":"About film 5."}])");
  // Ids are 1000 + i, so 1012 in the last place shows that the first twelve were kept in order and
  // that 13 and 14 were the ones dropped.
  EXPECT_EQ(found->back().id, 1012);

  auto asked = db->logged("/3/search/movie");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].q("query"), "some film");
  EXPECT_EQ(asked[0].q("api_key"), "k1");
  // A manual search sends the words as given and no year filter, so films of every year can come
  // up as candidates.
  EXPECT_FALSE(asked[0].has("year"));
  EXPECT_EQ(asked[0].headers.at("user-agent"), userAgent);
}

TEST_F(PinTest, AFilmSearchWithATokenSendsItAsAHeader) {
  // The third argument carries either kind of credential. `k1` in the test above went into the
  // query as api_key; this one goes into the authorization header and must not appear in the query
  // as well.
  ASSERT_TRUE(store->manualMatch().search(false, "heat", "eyJtoken").has_value());
  auto asked = db->logged("/3/search/movie");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_FALSE(asked[0].has("api_key"));
  EXPECT_EQ(asked[0].headers.at("authorization"), "Bearer eyJtoken");
}

TEST_F(PinTest, ASeriesSearchNeedsNoKey) {
  // `true` picks the series database, which is asked even though the key is empty.
  auto found = store->manualMatch().search(true, "the office", "");
  ASSERT_TRUE(found.has_value()) << found.error().message();
  ASSERT_EQ(found->size(), 1u);
  const Candidate& c = (*found)[0];
  EXPECT_EQ(c.id, 526);
  EXPECT_EQ(c.title, "The Office");
  EXPECT_EQ(c.year, 2005);
  EXPECT_EQ(c.overview, "The story of The Office & friends.");
  EXPECT_EQ(c.poster, db->tvPicture("m526.jpg"));
  // A series without a picture.
  auto local = store->manualMatch().search(true, "local news", "");
  ASSERT_TRUE(local.has_value());
  ASSERT_EQ(local->size(), 1u);
  // A candidate without a picture is still a result; its poster is just empty.
  EXPECT_EQ((*local)[0].poster, "");
}

TEST_F(PinTest, SearchFailures) {
  auto noKey = store->manualMatch().search(false, "heat", "");
  ASSERT_FALSE(noKey.has_value());
  EXPECT_EQ(noKey.error().message(), "films are looked up at TMDB, which needs a key");
  // The missing key is noticed before anything is sent, so the fake has logged no request.
  EXPECT_TRUE(db->log().empty());

  // Each case spoils the answer in one way: an error status, JSON that breaks off, or valid JSON
  // of the wrong shape. All of them must come back as an error and not as an empty list, which
  // would look like a title nobody knows.
  struct Case {
    const char* name;
    bool show;
    std::function<void(FakeDatabases&)> breakIt;
  } cases[] = {
      {"film: a failing database", false, [](FakeDatabases& d) { d.fail("/3/search", 500); }},
      {"film: a cut answer", false, [](FakeDatabases& d) { d.malformed("/3/search"); }},
      {"film: results of the wrong kind", false, [](FakeDatabases& d) { d.malformed("/3/search", R"({"results":{}})"); }},
      {"series: a failing database", true, [](FakeDatabases& d) { d.fail("/tvmaze/search", 429); }},
      {"series: an object for the list", true, [](FakeDatabases& d) { d.malformed("/tvmaze/search", R"({"show":1})"); }},
  };
  for (const Case& c : cases) {
    // Takes back what the case before broke, so each failure comes from its own case alone.
    db->clearSwitches();
    c.breakIt(*db);
    auto found = store->manualMatch().search(c.show, "heat", "k1");
    EXPECT_FALSE(found.has_value()) << c.name;
    // "host: code reason" at most: the address (with the key in it) stays out.
    if (!found) {
      // "search" is part of the request's path and "k1" is the key, so finding either in the
      // message would mean that the address had got into it.
      EXPECT_EQ(found.error().message().find("search"), std::string::npos) << found.error().message();
      EXPECT_EQ(found.error().message().find("k1"), std::string::npos) << found.error().message();
    }
  }
}

TEST_F(PinTest, PinReplacesTheRecordAndWritesIt) {
  // The old record is wrong in every field checked below (year 1986, marked missing, fetched at
  // 5), so a value left over from it would show.
  put(store->records(), "movie:heat:1995", Meta{.title = "Heat", .year = 1986, .missing = true, .tmdb = 31000, .fetched = 5});
  ASSERT_TRUE(store->manualMatch().pin("movie:heat:1995", false, 949, "k1").has_value());
  auto heat = store->records().record("movie:heat:1995");
  ASSERT_TRUE(heat);
  EXPECT_EQ(heat->year, 1995);
  EXPECT_FALSE(heat->missing);
  EXPECT_EQ(heat->pinned, 949);
  EXPECT_EQ(heat->v, metaVersion);
  EXPECT_EQ(heat->fetched, kNow);
  // A film pin marks the film database as asked. The series pin below leaves the mark unset,
  // although it is given a key too.
  EXPECT_TRUE(heat->tmdbTried);

  // No record exists under this key yet: a pin creates one as well as replacing one.
  ASSERT_TRUE(store->manualMatch().pin("show:the office", true, 526, "k1").has_value());
  auto office = store->records().record("show:the office");
  ASSERT_TRUE(office);
  EXPECT_EQ(office->title, "The Office");
  EXPECT_EQ(office->pinned, 526);
  EXPECT_FALSE(office->tmdbTried);
  EXPECT_FALSE(office->episodes.empty());

  // A second component reads the same meta.json. It finds both pins although the test never called
  // save(), so pin() wrote them itself.
  Metadata again(dir / "meta.json", dir / "art", db->bases());
  EXPECT_EQ(again.records().record("movie:heat:1995")->pinned, 949);
  EXPECT_EQ(again.records().record("show:the office")->pinned, 526);
}

TEST_F(PinTest, APinThatCannotBeMadeChangesNothing) {
  // Year 1986 and no pinned id are the values that must survive each failed pin below.
  const Meta old{.title = "Heat", .year = 1986, .tmdb = 31000, .fetched = 5};
  put(store->records(), "movie:heat:1995", old);
  struct Case {
    const char* name;
    bool show;
    std::int64_t id;
    std::function<void()> arrange;
  } cases[] = {
      {"the film database fails", false, 949, [&] { db->fail("/3/movie/949", 500); }},
      {"an id the film database does not know", false, 77, [] {}},
      {"an id the series database does not know", true, 77, [] {}},
      {"a series answer cut short", true, 526, [&] { db->malformed("/tvmaze/shows/526"); }},
  };
  for (const Case& c : cases) {
    db->clearSwitches();
    c.arrange();
    // The key stays the same even in the series cases, because the point is that the record under
    // it is left alone whichever database failed.
    EXPECT_FALSE(store->manualMatch().pin("movie:heat:1995", c.show, c.id, "k1").has_value()) << c.name;
    EXPECT_EQ(store->records().record("movie:heat:1995")->year, 1986) << c.name;
    EXPECT_EQ(store->records().record("movie:heat:1995")->pinned, 0) << c.name;
  }
  // put() changes memory only, so a file here could only have come from one of the failed pins.
  EXPECT_FALSE(std::filesystem::exists(dir / "meta.json"));

  // A refused key asks no database at all.
  db->clearSwitches();
  // The cases above did send requests; without this the empty log expected below could not be met.
  db->clearLog();
  rules.gate.allow = [](const std::string& key) { return key != "movie:heat:1995"; };
  auto refused = store->manualMatch().pin("movie:heat:1995", false, 949, "k1");
  ASSERT_FALSE(refused.has_value());
  // Callers can tell a refusal from a failed request by the kind of error, without reading its
  // text.
  EXPECT_TRUE(refused.error().is(errNotAllowed()));
  EXPECT_EQ(refused.error().message(), "lookups are switched off for this title");
  EXPECT_TRUE(db->log().empty());
}

TEST_F(PinTest, UnpinRemovesTheRecord) {
  ASSERT_TRUE(store->manualMatch().pin("movie:heat:1995", false, 949, "k1").has_value());
  // This record is only in memory until unpin() writes the file, and that write takes in all the
  // records, not just the change.
  put(store->records(), "movie:up:2009", Meta{.title = "Up", .fetched = 5});
  const std::uint64_t gen = store->records().generation();
  store->manualMatch().unpin("movie:heat:1995");
  EXPECT_FALSE(store->records().record("movie:heat:1995").has_value());
  EXPECT_GT(store->records().generation(), gen);
  // The Heat record is gone from the file, and members left at their defaults, such as the
  // version, are not written.
  EXPECT_EQ(fileText(dir / "meta.json"), R"({"movie:up:2009":{"title":"Up","fetched":5}})");
  store->manualMatch().unpin("movie:nothing:0");  // nothing to remove
  EXPECT_TRUE(store->records().record("movie:up:2009").has_value());
}

// The sync renews a pinned record of an older version by its pinned id alone: it never
// searches for the title again.
TEST_F(PinTest, TheSyncRenewsAPinByItsId) {
  // The key says 1995 but the pin names 31000, the film of 1986. A renewal that went by title and
  // year could end at the other film, so the year tells which way was taken.
  put(store->records(), "movie:heat:1995", Meta{.title = "Heat", .year = 1986, .v = metaVersion - 1, .pinned = 31000, .fetched = 5});
  std::vector<media::Info> items;
  for (const media::Info& i : FakeDatabases::library()) {
    if (i.Title == "Heat" && i.Year == 1995) items.push_back(i);
  }
  // Two library items share this one record. That makes the single details request expected below
  // meaningful: the pin is renewed once per record, not once per item.
  ASSERT_EQ(items.size(), 2u);
  store->jobs().sync(items, "k1");
  auto heat = store->records().record("movie:heat:1995");
  ASSERT_TRUE(heat);
  EXPECT_EQ(heat->pinned, 31000);
  EXPECT_EQ(heat->year, 1986);
  EXPECT_EQ(heat->v, metaVersion);
  EXPECT_EQ(db->logged("/3/movie/31000").size(), 1u);
  EXPECT_TRUE(db->logged("/3/search").empty());
}

// The owner's choice made while the sync renews a pin is newer than the renewal: an unpin
// or a pin to another id made during the database's answer stays.
TEST_F(PinTest, ARenewalNeverUndoesTheOwnersChoiceMadeMeanwhile) {
  struct Case {
    const char* name;
    std::function<void(Metadata&)> meanwhile;
    std::int64_t pinnedAfter;  // 0: no record
  } cases[] = {
      {"unpinned", [](Metadata& s) { s.manualMatch().unpin("movie:heat:1995"); }, 0},
      {"pinned elsewhere",
       [](Metadata& s) {
         // The other pin is put straight into the records, so no second request reaches the fake
         // while it is still answering the first.
         put(s.records(), "movie:heat:1995", Meta{.title = "Heat (1995)", .v = metaVersion, .pinned = 949, .fetched = 7});
       },
       949},
  };
  // The owner's step runs while the fake answers the details.
  std::function<void(Metadata&)> meanwhile;
  // Arms the owner's step for one details request. The route clears it before running the step, so
  // the step cannot run twice in a case.
  bool once = false;
  db->service().route([&](const FakeService::Request& r) -> std::optional<FakeService::Answer> {
    if (r.path == "/3/movie/31000" && once) {
      once = false;
      meanwhile(*store);
    }
    return std::nullopt;  // the canned answer follows
  });
  for (const Case& c : cases) {
    put(store->records(), "movie:heat:1995", Meta{.title = "Heat", .v = metaVersion - 1, .pinned = 31000, .fetched = 5});
    meanwhile = c.meanwhile;
    once = true;
    // The call succeeds even when its result is dropped: giving way to the owner's newer choice is
    // not an error.
    ASSERT_TRUE(store->manualMatch().renewPin("movie:heat:1995", false, 31000, "k1").has_value()) << c.name;
    // Proves that the step ran during the request; otherwise the case would pass without testing
    // anything.
    EXPECT_FALSE(once) << c.name;
    auto m = store->records().record("movie:heat:1995");
    EXPECT_EQ(m ? m->pinned : 0, c.pinnedAfter) << c.name;
  }
  // With nothing done meanwhile the renewal is stored.
  put(store->records(), "movie:heat:1995", Meta{.title = "Heat", .v = metaVersion - 1, .pinned = 31000, .fetched = 5});
  // `once` is false by now, so nothing interferes and the version rises from metaVersion - 1 to
  // metaVersion. Without this check, a renewal that never stored anything would pass the cases
  // above.
  ASSERT_TRUE(store->manualMatch().renewPin("movie:heat:1995", false, 31000, "k1").has_value());
  EXPECT_EQ(store->records().record("movie:heat:1995")->v, metaVersion);
}

}  // namespace
}  // namespace vimbrel::meta
