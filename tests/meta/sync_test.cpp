// The sync: which titles it asks for, with which flags, and what it keeps of the answers.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "media/names.h"
#include "meta/key.h"
#include "meta/store.h"
#include "support/fake_databases.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace vimbrel::meta {
namespace {

using testing::FakeDatabases;
using testing::LogCapture;
using testing::TempDir;

constexpr std::int64_t kNow = 1'800'000'000;
constexpr std::int64_t kDay = 24 * 3600;

Ask film(const std::string& title, int year = 0) {
  return Ask{"movie:" + title + ":" + std::to_string(year), "", title, "Films", year};
}
Ask series(const std::string& name) { return Ask{"show:" + name, name, "", name, 0}; }

Meta stored(std::int64_t fetched, std::string source = "tmdb") {
  Meta m;
  m.title = "old";
  m.v = metaVersion;
  m.source = std::move(source);
  m.fetched = fetched;
  return m;
}

// What a lookup answers for a title key.
enum class Outcome { found, notFound, failed, tooMany };

class SyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir / "art");
    s = std::make_unique<Store>(dir / "meta.json", dir / "art", Bases{});
    s->now = [this] { return clock.load(); };
    s->pause = [this](std::chrono::milliseconds d) {
      std::lock_guard lock(mu);
      pauses.push_back(d);
    };
    s->lookups.asks = [this](const std::vector<media::Info>&) { return asks; };
    s->lookups.film = [this](const std::string& key, bool deep, const Ask& a) {
      note((deep ? "deep " : "film ") + a.key + (key.empty() ? " nokey" : ""));
      return answer(a.key, "tmdb");
    };
    s->lookups.show = [this](const std::string& name, int, const std::string&) {
      note("show " + name);
      return answer("show:" + name, "tvmaze");
    };
    s->lookups.wiki = [this](const std::string& title, int year) {
      std::string key = "movie:" + title + ":" + std::to_string(year);
      note("wiki " + key);
      return answer(key, "wikipedia", wikiOutcome);
    };
    s->lookups.pin = [this](const std::string& key, bool, std::int64_t id, const std::string&) -> Result<void> {
      note("pin " + key + " " + std::to_string(id));
      return {};
    };
  }

  void note(std::string what) {
    std::lock_guard lock(mu);
    asked.push_back(std::move(what));
  }
  Result<Meta> answer(const std::string& key, const std::string& source, std::optional<Outcome> forced = {}) {
    Outcome o = forced ? *forced : (outcomes.contains(key) ? outcomes.at(key) : Outcome::found);
    switch (o) {
      case Outcome::found: {
        Meta m;
        m.title = key;
        m.source = source;
        return m;
      }
      case Outcome::notFound:
        return fail(errNotFound());
      case Outcome::failed:
        return fail("api.example.org: 500 Internal Server Error");
      case Outcome::tooMany:
        return fail("en.wikipedia.org: 429 Too Many Requests");
    }
    return fail("unreachable");
  }
  std::vector<std::string> run(const std::string& key = "k1") {
    {
      std::lock_guard lock(mu);
      asked.clear();
      pauses.clear();
    }
    s->Sync({}, key);
    std::lock_guard lock(mu);
    return asked;
  }

  TempDir dir;
  std::unique_ptr<Store> s;
  std::atomic<std::int64_t> clock{kNow};
  Asks asks;
  std::map<std::string, Outcome> outcomes;
  std::optional<Outcome> wikiOutcome;  // unset: as outcomes say
  std::mutex mu;
  std::vector<std::string> asked;
  std::vector<std::chrono::milliseconds> pauses;
};

TEST_F(SyncTest, WhichTitlesAreAskedAndHow) {
  struct Case {
    const char* name;
    Ask ask;
    std::optional<Meta> record;
    bool withKey;
    std::vector<std::string> asked;
  };
  auto missing = [](std::int64_t fetched, int tries) {
    Meta m = stored(fetched, "");
    m.missing = true;
    m.tmdbTried = true;  // found missing while a key was given
    m.tries = tries;
    return m;
  };
  auto version = [](int v) {
    Meta m = stored(kNow);
    m.v = v;
    return m;
  };
  auto wiki = [](bool tried) {
    Meta m = stored(kNow - 100 * kDay, "wikipedia");
    m.tmdbTried = tried;
    return m;
  };
  auto pinned = [](int v) {
    Meta m = stored(kNow - 400 * kDay);
    m.pinned = 949;
    m.v = v;
    return m;
  };
  const Case cases[] = {
      {"no record: deep", film("heat", 1995), std::nullopt, true, {"deep movie:heat:1995"}},
      {"an older version", film("heat", 1995), version(6), true, {"film movie:heat:1995"}},
      {"a current film record", film("heat", 1995), stored(kNow - 900 * kDay), true, {}},
      {"missing, 6 days old", film("x"), missing(kNow - 6 * kDay, 0), true, {}},
      {"missing, 7 days old", film("x"), missing(kNow - 7 * kDay, 0), true, {"deep movie:x:0"}},
      {"missing, 7 days old, searched deeply", film("x"), missing(kNow - 7 * kDay, 1), true, {"film movie:x:0"}},
      {"series exactly 3 days old", series("dark"), stored(kNow - 3 * kDay, "tvmaze"), true, {}},
      {"series a moment older", series("dark"), stored(kNow - 3 * kDay - 1, "tvmaze"), true, {"show dark"}},
      {"missing series 4 days old", series("dark"), missing(kNow - 4 * kDay, 0), true, {}},
      {"encyclopedia film, no key", film("x"), wiki(false), false, {}},
      {"encyclopedia film, a key", film("x"), wiki(false), true, {"film movie:x:0"}},
      {"encyclopedia film, film database tried", film("x"), wiki(true), true, {}},
      {"pinned, current version", film("x"), pinned(7), true, {}},
      {"pinned, older version", film("x"), pinned(6), true, {"pin movie:x:0 949"}},
      {"no key: the encyclopedia", film("y"), std::nullopt, false, {"wiki movie:y:0"}},
  };
  for (const Case& c : cases) {
    s->items.clear();
    if (c.record) s->items[c.ask.key] = *c.record;
    asks = Asks{{c.ask}, {}};
    EXPECT_EQ(run(c.withKey ? "k1" : ""), c.asked) << c.name;
    // A pause after each title fetched; none for a pinned re-fetch.
    bool fetched = !c.asked.empty() && !c.asked[0].starts_with("pin");
    EXPECT_EQ(pauses.size(), fetched ? 1u : 0u) << c.name;
    if (fetched) {
      EXPECT_EQ(pauses[0], std::chrono::milliseconds(300));
    }
  }
}

TEST_F(SyncTest, FoundRecordsAreStampedAndWritten) {
  asks = Asks{{film("heat", 1995), series("dark"), film("up", 2009)}, {}};
  Meta old = stored(kNow - 10, "wikipedia");
  old.cert = "PG";
  old.age = 8;
  old.certAt = 77;
  old.v = 6;
  s->items["movie:up:2009"] = old;
  run();
  auto heat = s->record("movie:heat:1995");
  ASSERT_TRUE(heat);
  EXPECT_EQ(heat->fetched, kNow);
  EXPECT_EQ(heat->v, metaVersion);
  EXPECT_TRUE(heat->tmdbTried);
  EXPECT_FALSE(s->record("show:dark")->tmdbTried);  // never for a series
  // The renewed record found no certification: the old one stays with it.
  auto up = s->record("movie:up:2009");
  EXPECT_EQ(up->cert, "PG");
  EXPECT_EQ(up->age, 8);
  EXPECT_EQ(up->certAt, 77);
  EXPECT_EQ(s->Gen(), 3u);  // meta.json after each record
  Store again(dir / "meta.json", dir / "art", Bases{});
  EXPECT_EQ(again.items.size(), 3u);

  run("");
  EXPECT_TRUE(s->record("movie:heat:1995")->tmdbTried);  // unchanged: not asked again
}

TEST_F(SyncTest, NotFoundStoresAMissingRecordThatWaitsAWeek) {
  asks = Asks{{film("nowhere", 2003), series("nothing")}, {}};
  outcomes = {{"movie:nowhere:2003", Outcome::notFound}, {"show:nothing", Outcome::notFound}};
  wikiOutcome = Outcome::notFound;
  // A film with a key not found: the encyclopedia is asked next.
  EXPECT_EQ(run(), (std::vector<std::string>{"deep movie:nowhere:2003", "wiki movie:nowhere:2003", "show nothing"}));
  Meta m = *s->record("movie:nowhere:2003");
  EXPECT_EQ(*json::encode(m), R"({"title":"","missing":true,"v":7,"tmdbTried":true,"tries":1,"fetched":1800000000})");
  EXPECT_EQ(s->record("show:nothing")->tries, 1);
  EXPECT_TRUE(s->Titles().empty());

  clock = kNow + 6 * kDay;
  EXPECT_TRUE(run().empty());
  clock = kNow + 7 * kDay;
  // Asked again, the film now with the plain search: the deep one was made.
  EXPECT_EQ(run(), (std::vector<std::string>{"film movie:nowhere:2003", "wiki movie:nowhere:2003", "show nothing"}));
}

TEST_F(SyncTest, WithoutAKeyAMissingFilmKeepsItsTries) {
  asks = Asks{{film("x")}, {}};
  wikiOutcome = Outcome::notFound;
  Meta old = stored(kNow - 8 * kDay, "");
  old.missing = true;
  old.tries = 0;
  s->items["movie:x:0"] = old;
  run("");
  EXPECT_EQ(s->record("movie:x:0")->tries, 0);
  EXPECT_FALSE(s->record("movie:x:0")->tmdbTried);
}

TEST_F(SyncTest, ErrorsKeepTheOldRecordAndWaitSixHours) {
  LogCapture logs;
  asks = Asks{{film("heat", 1995)}, {}};
  s->items["movie:heat:1995"] = [] {
    Meta m = stored(kNow);
    m.v = 6;
    return m;
  }();
  outcomes = {{"movie:heat:1995", Outcome::failed}};
  EXPECT_EQ(run().size(), 1u);
  EXPECT_EQ(pauses.size(), 1u);
  EXPECT_EQ(s->record("movie:heat:1995")->v, 6);
  EXPECT_EQ(s->Gen(), 0u);  // nothing written
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{"metadata movie:heat:1995: api.example.org: 500 Internal Server Error"}));

  clock = kNow + 5 * 3600;
  EXPECT_TRUE(run().empty());
  clock = kNow + 6 * 3600;
  outcomes.clear();
  EXPECT_EQ(run().size(), 1u);
  EXPECT_EQ(s->record("movie:heat:1995")->v, 7);
}

TEST_F(SyncTest, AtMostTenMissingRecordsGetTheDeepSearchInARun) {
  for (int i = 0; i < 12; ++i) {
    Ask a = film("m" + std::to_string(i));
    asks.asks.push_back(a);
    Meta m = stored(kNow - 8 * kDay, "");
    m.missing = true;
    s->items[a.key] = m;
  }
  asks.asks.push_back(film("new"));  // no record: deep, and not counted
  auto got = run();
  ASSERT_EQ(got.size(), 13u);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(got[i].starts_with("deep ")) << got[i];
  EXPECT_TRUE(got[10].starts_with("film "));
  EXPECT_TRUE(got[11].starts_with("film "));
  EXPECT_EQ(got[12], "deep movie:new:0");
}

TEST_F(SyncTest, TheEncyclopediasRefusalPausesItForTheRun) {
  LogCapture logs;
  asks = Asks{{film("a"), film("b"), series("dark"), film("c")}, {}};
  wikiOutcome = Outcome::tooMany;
  EXPECT_EQ(run(""), (std::vector<std::string>{"wiki movie:a:0", "show dark"}));
  EXPECT_EQ(pauses.size(), 2u);  // b and c cost no pause
  auto lines = logs.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "metadata: Wikipedia asked for fewer requests; titles only it could describe wait a few hours"),
            1);
  // b and c were stamped: they wait too.
  clock = kNow + 3600;
  wikiOutcome.reset();
  EXPECT_TRUE(run("").empty());
  clock = kNow + 7 * 3600;
  EXPECT_EQ(run("").size(), 3u);
}

TEST_F(SyncTest, ThePredicateRefusesTitles) {
  asks = Asks{{film("a"), film("b")}, {}};
  s->SetAllowed([](const std::string& key) { return key != "movie:a:0"; });
  EXPECT_EQ(run(), (std::vector<std::string>{"deep movie:b:0"}));
  EXPECT_EQ(pauses.size(), 1u);
  EXPECT_FALSE(s->record("movie:a:0"));
}

TEST_F(SyncTest, HomeOnlyTitlesLoseTheirRecordsUnlessPinned) {
  std::ofstream(dir / "art/home.jpg") << "x";
  std::ofstream(dir / "art/shared.jpg") << "x";
  Meta home = stored(kNow);
  home.poster = "home.jpg";
  home.backdrop = "shared.jpg";
  s->items["movie:birthday:0"] = home;
  Meta pinned = stored(kNow);
  pinned.pinned = 5;
  s->items["movie:pinned:0"] = pinned;
  Meta other = stored(kNow);
  other.poster = "shared.jpg";
  s->items["movie:other:0"] = other;
  asks = Asks{{}, {"movie:birthday:0", "movie:pinned:0"}};
  run();
  EXPECT_FALSE(s->record("movie:birthday:0"));
  EXPECT_TRUE(s->record("movie:pinned:0"));
  EXPECT_EQ(TempDir::namesIn(dir / "art"), (std::set<std::string>{"shared.jpg"}));
  EXPECT_EQ(s->home, (std::set<std::string>{"movie:birthday:0", "movie:pinned:0"}));
}

TEST_F(SyncTest, AManualMatchMadeDuringTheRequestStays) {
  asks = Asks{{film("heat", 1995)}, {}};
  s->lookups.film = [this](const std::string&, bool, const Ask& a) -> Result<Meta> {
    // The owner picks a match while the database is being asked.
    Meta pinned;
    pinned.title = "Heat (the owner's pick)";
    pinned.pinned = 949;
    pinned.v = metaVersion;
    {
      std::unique_lock lock(s->mu);
      s->items[a.key] = pinned;
    }
    Meta automatic;
    automatic.title = "Heat (automatic)";
    return automatic;
  };
  run();
  auto m = s->record("movie:heat:1995");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->pinned, 949);
  EXPECT_EQ(m->title, "Heat (the owner's pick)");
}

TEST_F(SyncTest, OneRunAtATimeAndNoLockWhileAsking) {
  asks = Asks{{film("a"), film("b")}, {}};
  std::mutex gate;
  std::condition_variable cv;
  bool inside = false, release = false;
  s->lookups.film = [&](const std::string&, bool, const Ask& a) -> Result<Meta> {
    std::unique_lock lock(gate);
    inside = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    Meta m;
    m.title = a.key;
    return m;
  };
  std::thread first([&] { s->Sync({}, "k1"); });
  {
    std::unique_lock lock(gate);
    cv.wait(lock, [&] { return inside; });
  }
  EXPECT_TRUE(s->Syncing());
  EXPECT_TRUE(s->Working());
  EXPECT_EQ(s->done.load(), 0);
  EXPECT_EQ(s->total.load(), 2);
  // While the database is asked, the store's lock is free: readers and writers go on.
  s->Titles();
  EXPECT_TRUE(s->writeItems());
  s->SetAllowed({});
  // A second sync returns at once.
  auto before = std::chrono::steady_clock::now();
  s->Sync({}, "k1");
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
  {
    std::lock_guard lock(gate);
    release = true;
  }
  cv.notify_all();
  first.join();
  EXPECT_FALSE(s->Syncing());
  EXPECT_FALSE(s->Working());
  EXPECT_EQ(s->items.size(), 2u);
}

// The sync over the real request layer and the fake databases: what a database says and
// how it fails decides what is stored and when it is asked again.
class SyncAgainstFakes : public ::testing::Test {
 protected:
  void SetUp() override {
    db = FakeDatabases::start();
    ASSERT_TRUE(db);
    std::filesystem::create_directories(dir / "art");
    s = std::make_unique<Store>(dir / "meta.json", dir / "art", db->bases());
    s->now = [this] { return clock.load(); };
    s->pause = [](std::chrono::milliseconds) {};
    s->client = net::Client(std::chrono::milliseconds(500));
    // Films by their film-database id, as a title match would give them.
    s->lookups.asks = [](const std::vector<media::Info>&) {
      return Asks{{film("heat", 1995), film("matrix", 1999), film("up", 2009)}, {}};
    };
    s->lookups.film = [this](const std::string& key, bool, const Ask& a) {
      std::int64_t id = a.title == "heat" ? 949 : a.title == "matrix" ? 603 : 14160;
      return s->movieByID(id, key);
    };
  }
  std::unique_ptr<FakeDatabases> db;
  TempDir dir;
  std::unique_ptr<Store> s;
  std::atomic<std::int64_t> clock{kNow};
};

TEST_F(SyncAgainstFakes, NotFoundIsNotAskedAgainErrorsAreAfterSixHours) {
  const std::string key = "secret-key-0815";
  LogCapture logs;
  db->fail("/3/movie/949", 404);
  db->fail("/3/movie/603", 500);
  db->slow("/3/movie/14160", std::chrono::milliseconds(1500));
  s->Sync({}, key);
  EXPECT_TRUE(s->record("movie:heat:1995")->missing);
  EXPECT_FALSE(s->record("movie:matrix:1999"));
  EXPECT_FALSE(s->record("movie:up:2009"));
  for (const std::string& line : logs.lines()) EXPECT_EQ(line.find(key), std::string::npos) << line;
  EXPECT_EQ(logs.lines().size(), 2u);

  db->clearSwitches();
  db->clearLog();
  clock = kNow + 6 * 3600 - 1;
  s->Sync({}, key);
  EXPECT_TRUE(db->logged("/3/movie/").empty());
  clock = kNow + 6 * 3600;
  s->Sync({}, key);
  auto asked = db->logged("/3/movie/");
  ASSERT_EQ(asked.size(), 2u);  // the 500 and the time-out; not the 404
  EXPECT_EQ(asked[0].path, "/3/movie/603");
  EXPECT_EQ(asked[1].path, "/3/movie/14160");
  EXPECT_EQ(s->record("movie:matrix:1999")->title, "The Matrix");
  EXPECT_TRUE(s->record("movie:heat:1995")->missing);
}

TEST_F(SyncAgainstFakes, ArtHoldsEachPictureOnce) {
  s->Sync({}, "k1");
  std::set<std::string> named;
  for (const auto& [k, m] : s->items) {
    for (const std::string& n : artNames(m)) named.insert(n);
  }
  EXPECT_EQ(TempDir::namesIn(dir / "art"), named);
  EXPECT_EQ(db->logged("/t/p/").size(), named.size());
}

// The whole sync with the real title matching over the fixture library. It needs the
// matching's search and choice, so it waits for them to be built.
TEST_F(SyncAgainstFakes, TheFixtureLibraryGetsItsRecords) {
  if (chooseAsks(FakeDatabases::library()).asks.empty()) GTEST_SKIP() << "needs the title matching";
  s->lookups = {};
  s->SetFolderTitle([](const std::string& folder) {
    media::FolderFilm f = media::FolderTitle(folder);
    return FolderTitleResult{f.title, f.year, f.ok};
  });
  s->Sync(FakeDatabases::library(), "k1");
  struct Want {
    const char* key;
    const char* title;
    std::int64_t tmdb;
    int year;
  } wants[] = {
      {"movie:heat:1995", "Heat", 949, 1995},
      {"movie:heat:1986", "Heat", 31000, 1986},
      {"movie:solaris:1972", "Solaris", 593, 1972},
      {"movie:solaris:2002", "Solaris", 2103, 2002},
      {"movie:the matrix:1999", "The Matrix", 603, 1999},
      {"movie:inception:2010", "Inception", 27205, 2010},
      {"movie:amélie:2001", "Amélie", 194, 2001},
      {"movie:up:2009", "Up", 14160, 2009},
      {"movie:primer:0", "Primer", 14337, 2004},
      {"movie:גבעת חלפון אינה עונה:1976", "גבעת חלפון אינה עונה", 40000, 1976},
      {"movie:movie:0", "Blade Runner", 78, 1982},
      {"show:the office", "The Office", 0, 2005},
      {"show:breaking bad", "Breaking Bad", 0, 2008},
      {"show:dark", "Dark", 0, 2017},
      {"show:local news hour", "Local News Hour", 0, 2019},
  };
  for (const Want& w : wants) {
    auto m = s->record(w.key);
    ASSERT_TRUE(m) << w.key;
    EXPECT_FALSE(m->missing) << w.key;
    EXPECT_EQ(m->title, w.title) << w.key;
    EXPECT_EQ(m->year, w.year) << w.key;
    if (w.tmdb != 0) {
      EXPECT_EQ(m->tmdb, w.tmdb) << w.key;
    }
    EXPECT_EQ(m->v, metaVersion) << w.key;
  }
  EXPECT_TRUE(s->record("movie:nowhere tape:2003")->missing);
  EXPECT_TRUE(s->record("show:nonexistent show")->missing);
  EXPECT_FALSE(s->record("movie:birthday 2019:0"));
  EXPECT_EQ(s->record("show:the office")->episodes.at("0-2").title, "Kevin's Loan");
}

}  // namespace
}  // namespace vimbrel::meta
