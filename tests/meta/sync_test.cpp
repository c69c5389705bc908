// The sync: which titles it asks for, with which flags, and what it keeps of the answers.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "media/names.h"
#include "meta/key.h"
#include "meta/lookup_rules_testing.h"
#include "meta/metadata.h"
#include "meta/records_testing.h"
#include "meta/text.h"
#include "support/fake_databases.h"
#include "support/log_capture.h"
#include "support/meta_timing.h"
#include "support/temp_dir.h"

namespace vimbrel::meta {
namespace {

using testing::FakeDatabases;
using testing::LogCapture;
using testing::TempDir;

// Seconds, like the records' stamps. Tests move the clock from this fixed point, so the limits can
// be hit to the second.
constexpr std::int64_t kNow = 1'800'000'000;
constexpr std::int64_t kDay = 24 * 3600;

// The title goes into the key as it is, so callers write it in lower case; a missing year becomes
// 0, as in "movie:x:0". Scripted::wiki rebuilds this key from title and year, and the two must
// agree for an outcome to be found.
Ask film(const std::string& title, int year = 0) {
  return Ask{"movie:" + title + ":" + std::to_string(year), "", title, "Films", year};
}
// Scripted::show rebuilds this key from the name, so the prefix has to stay the same in both
// places.
Ask series(const std::string& name) { return Ask{"show:" + name, name, "", name, 0}; }

// A found record of the current version. Tests change single fields of it, so that what they
// change is the one reason for the sync to ask or not.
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

// Runs a real store whose clock, pauses and look-ups belong to the test. A test fills asks and, if
// need be, outcomes, then calls run(), which returns the look-ups in the order they were made. The
// nested Scripted reads the fixture's members through its reference.
class SyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir / "art");
    // Pauses are noted so that they can be counted. The lock is needed because a sync may run on a
    // thread of its own, as in the tests with a held look-up.
    noted.onPause = [this](std::chrono::milliseconds d) {
      std::lock_guard lock(mu);
      pauses.push_back(d);
    };
    // The store is given the addresses of clockOf, noted and scripted. They are declared before s,
    // so they still exist while s is being destroyed.
    s = std::make_unique<Metadata>(dir / "meta.json", dir / "art", Bases{},
                                   StandIns{.clock = &clockOf, .pause = &noted, .lookups = &scripted}, rules.rules());
  }

  // The sync's look-ups as this test scripts them: each notes what it was asked and
  // answers as `outcomes` say; `filmLookup`, when set, answers the film look-ups instead.
  class Scripted final : public Lookups {
   public:
    explicit Scripted(SyncTest& t) : t_(t) {}
    // Ignores the library passed in, which is why the tests can sync an empty one and set asks
    // instead.
    Asks asks(const std::vector<media::Info>&) override { return t_.asks; }
    // key is the film database's key and a.key the title's. The note begins with "deep" or "film"
    // by the flag and ends in "nokey" when the sync passed an empty key.
    Result<Meta> film(const std::string& key, bool deep, const Ask& a) override {
      // Returns before anything is noted, so asked stays without film entries in tests that set
      // filmLookup.
      if (t_.filmLookup) return t_.filmLookup(key, deep, a);
      t_.note((deep ? "deep " : "film ") + a.key + (key.empty() ? " nokey" : ""));
      return t_.answer(a.key, "tmdb");
    }
    Result<Meta> show(const std::string& name, int, const std::string&) override {
      t_.note("show " + name);
      return t_.answer("show:" + name, "tvmaze");
    }
    Result<Meta> wiki(const std::string& title, int year) override {
      std::string key = "movie:" + title + ":" + std::to_string(year);
      t_.note("wiki " + key);
      // wikiOutcome, when set, goes before outcomes. The encyclopedia can then miss or refuse a
      // title for which the film database answers something else.
      return t_.answer(key, "wikipedia", t_.wikiOutcome);
    }
    // Only notes the call and reports success; the pinned record itself is left as it was.
    Result<void> renewPin(const std::string& key, bool, std::int64_t id, const std::string&) override {
      t_.note("pin " + key + " " + std::to_string(id));
      return {};
    }

   private:
    SyncTest& t_;
  };

  void note(std::string what) {
    std::lock_guard lock(mu);
    asked.push_back(std::move(what));
  }
  // The forced outcome comes first, then the one listed for the key, and a title named in neither
  // is found.
  Result<Meta> answer(const std::string& key, const std::string& source, std::optional<Outcome> forced = {}) {
    Outcome o = forced ? *forced : (outcomes.contains(key) ? outcomes.at(key) : Outcome::found);
    switch (o) {
      case Outcome::found: {
        // Only title and source are filled in. Version, stamp and the tmdbTried flag in a stored
        // record must therefore come from the sync.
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
        // Like the failure above, this is an error made from text alone. The sync has nothing but
        // the wording to recognise a request to slow down.
        return fail("en.wikipedia.org: 429 Too Many Requests");
    }
    return fail("unreachable");
  }
  std::vector<std::string> run(const std::string& key = "k1") {
    {
      // The lock ends with this block. note() takes the same mutex during the sync, so holding it
      // across the call would block for good.
      std::lock_guard lock(mu);
      asked.clear();
      pauses.clear();
    }
    // Clearing first makes the returned list cover this one run; what the store keeps, such as
    // records and failure notes, carries over.
    s->jobs().sync({}, key);
    std::lock_guard lock(mu);
    return asked;
  }

  TempDir dir;
  // Atomic because a sync on another thread may read the time while the test owns it.
  std::atomic<std::int64_t> clock{kNow};
  // Refers to clock instead of copying it, so assigning to clock moves the store's time at once.
  testing::MetaClock<std::atomic<std::int64_t>> clockOf{clock};
  testing::NotedPauses noted;
  Scripted scripted{*this};
  std::function<Result<Meta>(const std::string& key, bool deep, const Ask& a)> filmLookup;
  TestLookupRules rules;
  std::unique_ptr<Metadata> s;
  // Titles to ask for, followed by the keys of titles found only among home videos.
  Asks asks;
  std::map<std::string, Outcome> outcomes;
  std::optional<Outcome> wikiOutcome;  // unset: as outcomes say
  std::mutex mu;
  std::vector<std::string> asked;
  std::vector<std::chrono::milliseconds> pauses;
};

// Two limits differ at the edge: a missing title is asked again at exactly 7 days, a found series
// only after more than 3 days. Being missing goes before being a series, so a missing series of 4
// days still waits. A found film of the current version does not age, even after 900 days. The
// current version is 7, so version(6) is due whatever its stamp.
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
    // 0 means the deep search has not been made yet and brings the "deep" look-up; 1 brings the
    // plain one.
    m.tries = tries;
    return m;
  };
  auto version = [](int v) {
    Meta m = stored(kNow);
    m.v = v;
    return m;
  };
  // An encyclopedia record is asked again when a key is at hand and the film database was not
  // tried before. The 100 days show that age plays no part in it.
  auto wiki = [](bool tried) {
    Meta m = stored(kNow - 100 * kDay, "wikipedia");
    m.tmdbTried = tried;
    return m;
  };
  // Old enough that age would count if it did for pins. Only an older version brings a re-fetch,
  // by the pinned id and without a title search.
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
    // Empties the store, which all cases share. Every scripted answer here succeeds, so no failure
    // note is left to hold back a later case.
    putAll(s->records(), {});
    if (c.record) put(s->records(), c.ask.key, *c.record);
    asks = Asks{{c.ask}, {}};
    EXPECT_EQ(run(c.withKey ? "k1" : ""), c.asked) << c.name;
    // A pause after each title fetched; none for a pinned re-fetch.
    bool fetched = !c.asked.empty() && !c.asked[0].starts_with("pin");
    // The pause spaces out title look-ups, so a case that asked nothing must not cost one.
    EXPECT_EQ(pauses.size(), fetched ? 1u : 0u) << c.name;
    if (fetched) {
      EXPECT_EQ(pauses[0], std::chrono::milliseconds(300));
    }
  }
}

// Three ways into the store: a new film, a new series, and a renewal of a film whose record is of
// version 6.
TEST_F(SyncTest, FoundRecordsAreStampedAndWritten) {
  asks = Asks{{film("heat", 1995), series("dark"), film("up", 2009)}, {}};
  Meta old = stored(kNow - 10, "wikipedia");
  // The scripted answer has no certification. Cert, age and certAt have to be carried over
  // together, or the renewal would lose what was known.
  old.cert = "PG";
  old.age = 8;
  old.certAt = 77;
  old.v = 6;
  put(s->records(), "movie:up:2009", old);
  run();
  auto heat = s->records().record("movie:heat:1995");
  ASSERT_TRUE(heat);
  EXPECT_EQ(heat->fetched, kNow);
  EXPECT_EQ(heat->v, metaVersion);
  EXPECT_TRUE(heat->tmdbTried);
  EXPECT_FALSE(s->records().record("show:dark")->tmdbTried);  // never for a series
  // The renewed record found no certification: the old one stays with it.
  auto up = s->records().record("movie:up:2009");
  EXPECT_EQ(up->cert, "PG");
  EXPECT_EQ(up->age, 8);
  EXPECT_EQ(up->certAt, 77);
  // Three titles make three writes, so a sync cut short keeps what it had fetched up to then.
  EXPECT_EQ(s->records().generation(), 3u);  // meta.json after each record
  // Reads the file through a second store, which proves that the records were written and not
  // merely held in memory.
  Metadata again(dir / "meta.json", dir / "art", Bases{});
  EXPECT_EQ(all(again.records()).size(), 3u);

  // A run without a key must not clear the flag; the record is current and not looked up at all.
  run("");
  EXPECT_TRUE(s->records().record("movie:heat:1995")->tmdbTried);  // unchanged: not asked again
}

// A miss is stored so that the same title is not asked in every run. Six days later nothing is
// asked; at seven both titles are due again.
TEST_F(SyncTest, NotFoundStoresAMissingRecordThatWaitsAWeek) {
  asks = Asks{{film("nowhere", 2003), series("nothing")}, {}};
  outcomes = {{"movie:nowhere:2003", Outcome::notFound}, {"show:nothing", Outcome::notFound}};
  // Makes the encyclopedia miss as well; a film becomes missing only after both sources have
  // failed to find it.
  wikiOutcome = Outcome::notFound;
  // A film with a key not found: the encyclopedia is asked next.
  EXPECT_EQ(run(), (std::vector<std::string>{"deep movie:nowhere:2003", "wiki movie:nowhere:2003", "show nothing"}));
  Meta m = *s->records().record("movie:nowhere:2003");
  // Pins down the stored form: tries is 1 because the deep search was made, and tmdbTried is set
  // because there was a key. Fields without a value are left out, but the empty title stays.
  EXPECT_EQ(*json::encode(m), R"({"title":"","missing":true,"v":7,"tmdbTried":true,"tries":1,"fetched":1800000000})");
  EXPECT_EQ(s->records().record("show:nothing")->tries, 1);
  // Missing records are the sync's own bookkeeping and do not appear among the titles.
  EXPECT_TRUE(s->records().titles().empty());

  clock = kNow + 6 * kDay;
  EXPECT_TRUE(run().empty());
  clock = kNow + 7 * kDay;
  // Asked again, the film now with the plain search: the deep one was made.
  EXPECT_EQ(run(), (std::vector<std::string>{"film movie:nowhere:2003", "wiki movie:nowhere:2003", "show nothing"}));
}

// Without a key the film database was not searched, so neither tries nor tmdbTried may say it was.
// Otherwise a later run with a key would skip the deep search.
TEST_F(SyncTest, WithoutAKeyAMissingFilmKeepsItsTries) {
  asks = Asks{{film("x")}, {}};
  wikiOutcome = Outcome::notFound;
  // Eight days is past the week, so the title really is asked again and its record written anew.
  Meta old = stored(kNow - 8 * kDay, "");
  old.missing = true;
  old.tries = 0;
  put(s->records(), "movie:x:0", old);
  run("");
  EXPECT_EQ(s->records().record("movie:x:0")->tries, 0);
  EXPECT_FALSE(s->records().record("movie:x:0")->tmdbTried);
}

// An error says nothing about the title: the old record stays, nothing is written, and a note
// holds the title back for six hours.
TEST_F(SyncTest, ErrorsKeepTheOldRecordAndWaitSixHours) {
  LogCapture logs;
  asks = Asks{{film("heat", 1995)}, {}};
  // Version 6 makes the record due although its stamp is the current time.
  put(s->records(), "movie:heat:1995", [] {
    Meta m = stored(kNow);
    m.v = 6;
    return m;
  }());
  outcomes = {{"movie:heat:1995", Outcome::failed}};
  // One look-up means that a failed film search does not go on to the encyclopedia; only a miss
  // does.
  EXPECT_EQ(run().size(), 1u);
  EXPECT_EQ(pauses.size(), 1u);
  EXPECT_EQ(s->records().record("movie:heat:1995")->v, 6);
  EXPECT_EQ(s->records().generation(), 0u);  // nothing written
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{"metadata movie:heat:1995: api.example.org: 500 Internal Server Error"}));

  clock = kNow + 5 * 3600;
  EXPECT_TRUE(run().empty());
  // The wait ends at exactly six hours. With outcomes cleared the answer is now a hit, and the
  // record moves to version 7.
  clock = kNow + 6 * 3600;
  outcomes.clear();
  EXPECT_EQ(run().size(), 1u);
  EXPECT_EQ(s->records().record("movie:heat:1995")->v, 7);
}

// Twelve records are due for the deep search. The first ten get it and the other two fall back to
// the plain search, so they are still asked in this run. The film without a record comes last and
// is searched deeply although the ten are used up.
TEST_F(SyncTest, AtMostTenMissingRecordsGetTheDeepSearchInARun) {
  for (int i = 0; i < 12; ++i) {
    Ask a = film("m" + std::to_string(i));
    asks.asks.push_back(a);
    Meta m = stored(kNow - 8 * kDay, "");
    m.missing = true;
    put(s->records(), a.key, m);
  }
  asks.asks.push_back(film("new"));  // no record: deep, and not counted
  auto got = run();
  // Must hold before the entries up to got[12] are read.
  ASSERT_EQ(got.size(), 13u);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(got[i].starts_with("deep ")) << got[i];
  EXPECT_TRUE(got[10].starts_with("film "));
  EXPECT_TRUE(got[11].starts_with("film "));
  EXPECT_EQ(got[12], "deep movie:new:0");
}

// The refusal of film a stops further encyclopedia requests in this run. The series in between is
// still asked, since it belongs to another database, and only a and the series cost a pause.
TEST_F(SyncTest, TheEncyclopediasRefusalPausesItForTheRun) {
  LogCapture logs;
  asks = Asks{{film("a"), film("b"), series("dark"), film("c")}, {}};
  wikiOutcome = Outcome::tooMany;
  EXPECT_EQ(run(""), (std::vector<std::string>{"wiki movie:a:0", "show dark"}));
  EXPECT_EQ(pauses.size(), 2u);  // b and c cost no pause
  auto lines = logs.lines();
  // One line for the whole run, not one for each title skipped.
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "metadata: Wikipedia asked for fewer requests; titles only it could describe wait a few hours"),
            1);
  // b and c were stamped: they wait too.
  clock = kNow + 3600;
  // The encyclopedia would answer again, so an empty run here can come only from the waiting time.
  wikiOutcome.reset();
  EXPECT_TRUE(run("").empty());
  clock = kNow + 7 * 3600;
  // Films a, b and c, now past six hours. The series was found and is not yet three days old.
  EXPECT_EQ(run("").size(), 3u);
}

// A refused title costs no look-up and no pause and gets no record, so nothing holds it back once
// the predicate allows it.
TEST_F(SyncTest, ThePredicateRefusesTitles) {
  asks = Asks{{film("a"), film("b")}, {}};
  rules.gate.allow = [](const std::string& key) { return key != "movie:a:0"; };
  EXPECT_EQ(run(), (std::vector<std::string>{"deep movie:b:0"}));
  EXPECT_EQ(pauses.size(), 1u);
  EXPECT_FALSE(s->records().record("movie:a:0"));
}

// Two records name shared.jpg: the home video's as backdrop and another film's as poster. Removing
// the first may delete only pictures that no remaining record uses, so home.jpg goes and
// shared.jpg stays.
TEST_F(SyncTest, HomeOnlyTitlesLoseTheirRecordsUnlessPinned) {
  std::ofstream(dir / "art/home.jpg") << "x";
  std::ofstream(dir / "art/shared.jpg") << "x";
  Meta home = stored(kNow);
  home.poster = "home.jpg";
  home.backdrop = "shared.jpg";
  put(s->records(), "movie:birthday:0", home);
  Meta pinned = stored(kNow);
  pinned.pinned = 5;
  put(s->records(), "movie:pinned:0", pinned);
  Meta other = stored(kNow);
  other.poster = "shared.jpg";
  put(s->records(), "movie:other:0", other);
  // There is nothing to look up; only the second list, the home-only keys, is filled.
  asks = Asks{{}, {"movie:birthday:0", "movie:pinned:0"}};
  run();
  EXPECT_FALSE(s->records().record("movie:birthday:0"));
  EXPECT_TRUE(s->records().record("movie:pinned:0"));
  EXPECT_EQ(TempDir::namesIn(dir / "art"), (std::set<std::string>{"shared.jpg"}));
  // The pinned title keeps its record but still counts as a home-only title.
  EXPECT_EQ(s->jobs().notes().homeKeys(), (std::set<std::string>{"movie:birthday:0", "movie:pinned:0"}));
}

// The sync chose this title before the pin existed, so checking for a pin beforehand is not
// enough; the record has to be looked at again when the answer is stored.
TEST_F(SyncTest, AManualMatchMadeDuringTheRequestStays) {
  asks = Asks{{film("heat", 1995)}, {}};
  filmLookup = [this](const std::string&, bool, const Ask& a) -> Result<Meta> {
    // The owner picks a match while the database is being asked.
    Meta pinned;
    pinned.title = "Heat (the owner's pick)";
    pinned.pinned = 949;
    pinned.v = metaVersion;
    // Runs inside the look-up, before the automatic answer is returned, so the sync's own result
    // is the later of the two and must still give way.
    put(s->records(), a.key, pinned);
    Meta automatic;
    automatic.title = "Heat (automatic)";
    return automatic;
  };
  run();
  auto m = s->records().record("movie:heat:1995");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->pinned, 949);
  EXPECT_EQ(m->title, "Heat (the owner's pick)");
}

// A film look-up that holds the sync inside the database until the test lets it go.
struct HeldLookup {
  // Guards inside and release, which the sync's thread and the test's thread both use.
  std::mutex gate;
  std::condition_variable cv;
  bool inside = false;
  bool release = false;

  // The returned function keeps a pointer to this object, so the object must outlive every run
  // that uses it.
  std::function<Result<Meta>(const std::string&, bool, const Ask&)> lookup() {
    return [this](const std::string&, bool, const Ask& a) -> Result<Meta> {
      std::unique_lock lock(gate);
      inside = true;
      cv.notify_all();
      // Waiting gives up the mutex, which lets letGo() set the flag. release is not reset, so
      // later look-ups, such as that of the second title, go straight through.
      cv.wait(lock, [&] { return release; });
      Meta m;
      m.title = a.key;
      return m;
    };
  }
  void waitInside() {
    std::unique_lock lock(gate);
    // Tests the flag and not just the signal, so it also returns when the look-up was entered
    // before this call.
    cv.wait(lock, [&] { return inside; });
  }
  void letGo() {
    {
      // The flag is set under the mutex so that the change cannot fall between the waiting side's
      // test and its sleep.
      std::lock_guard lock(gate);
      release = true;
    }
    cv.notify_all();
  }
};

// The first sync is held inside its look-up of film a, which gives a fixed moment to look at
// progress, lock and second call.
TEST_F(SyncTest, OneRunAtATimeAndNoLockWhileAsking) {
  asks = Asks{{film("a"), film("b")}, {}};
  HeldLookup held;
  filmLookup = held.lookup();
  std::thread first([&] { s->jobs().sync({}, "k1"); });
  // From here on the first sync is known to be inside the database, so the progress checks below
  // do not depend on timing.
  held.waitInside();
  EXPECT_TRUE(s->jobs().progress().syncing);
  EXPECT_TRUE(s->jobs().progress().working());
  EXPECT_EQ(s->jobs().progress().done, 0);
  EXPECT_EQ(s->jobs().progress().total, 2);
  // While the database is asked, the store's lock is free: readers and writers go on.
  s->records().titles();
  // Would block while the sync waits if the store's lock were held across the request, as letGo()
  // is called only further down.
  EXPECT_TRUE(s->records().save());
  // A second sync returns at once.
  auto before = std::chrono::steady_clock::now();
  // Has to return before letGo(). If it waited for the running sync or asked a title itself, the
  // test would not get past this line.
  s->jobs().sync({}, "k1");
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
  held.letGo();
  // Joined first, so that the flags and records below are those of a finished run.
  first.join();
  EXPECT_FALSE(s->jobs().progress().syncing);
  EXPECT_FALSE(s->jobs().progress().working());
  EXPECT_EQ(all(s->records()).size(), 2u);
}

// A sync works through the list it chose at its start. The refused call therefore leaves a mark,
// and the running sync passes it on through its return value so that its caller runs again.
TEST_F(SyncTest, ASyncAskedForWhileOneRunsIsNotLost) {
  asks = Asks{{film("a")}, {}};
  HeldLookup held;
  filmLookup = held.lookup();
  // Written by the other thread and read only after join().
  bool again = false;
  std::thread first([&] { again = s->jobs().sync({}, "k1"); });
  held.waitInside();
  // A scan that ended meanwhile found one more title; the running sync never saw it.
  asks = Asks{{film("a"), film("b")}, {}};
  // Returns false like a run with nothing pending, since the duty to repeat falls to the caller of
  // the running sync.
  EXPECT_FALSE(s->jobs().sync({}, "k1"));
  held.letGo();
  first.join();
  EXPECT_TRUE(again) << "the running sync says another was asked for";
  // Film b was added after the running sync had taken its list, so it is not stored yet.
  EXPECT_EQ(all(s->records()).size(), 1u);
  // Its caller runs it again: the new title is fetched, and nothing more is pending.
  EXPECT_FALSE(s->jobs().sync({}, "k1"));
  EXPECT_EQ(all(s->records()).size(), 2u);
  // The mark was used up by the first sync; a leftover would make callers sync again for no
  // reason.
  EXPECT_FALSE(s->jobs().sync({}, "k1"));
}

// The sync over the real request layer and the fake databases: what a database says and
// how it fails decides what is stored and when it is asked again.
class SyncAgainstFakes : public ::testing::Test {
 protected:
  void SetUp() override {
    db = FakeDatabases::start();
    // The line after next builds the store from db->bases(), so the set-up stops here if the
    // databases did not start.
    ASSERT_TRUE(db);
    std::filesystem::create_directories(dir / "art");
    s = make(&byId);
  }
  // The component over the fake databases; `lookups` none: the online ones.
  std::unique_ptr<Metadata> make(Lookups* lookups) {
    // A request waits at most 500 ms, which is what turns a slow answer of 1500 ms into a
    // time-out. Pauses are switched off, so a sync over many titles does not spend its time
    // waiting between them.
    return std::make_unique<Metadata>(dir / "meta.json", dir / "art", db->bases(),
                                      StandIns{.clock = &clockOf, .pause = &testing::noPause(), .lookups = lookups},
                                      rules.rules(), net::Client(std::chrono::milliseconds(500)));
  }

  // Films by their film-database id, as a title match would give them; the other
  // look-ups are the online ones.
  class FilmsById final : public Lookups {
   public:
    explicit FilmsById(SyncAgainstFakes& t) : t_(t) {}
    Asks asks(const std::vector<media::Info>&) override {
      // Three fixed titles whatever the library. The helper is written meta::film because this
      // class has a member named film that would hide it.
      return Asks{{meta::film("heat", 1995), meta::film("matrix", 1999), meta::film("up", 2009)}, {}};
    }
    Result<Meta> film(const std::string& key, bool, const Ask& a) override {
      // The three titles map to 949, 603 and 14160, the last being the default for any other
      // title.
      std::int64_t id = a.title == "heat" ? 949 : a.title == "matrix" ? 603 : 14160;
      // Goes through s at the moment of the call. byId exists before the store does, so it holds
      // the fixture and not the store.
      return t_.s->films().film(id, key);
    }
    Result<Meta> show(const std::string& name, int year, const std::string& key) override {
      return t_.s->matcher().show(name, year, key);
    }
    Result<Meta> wiki(const std::string& title, int year) override { return t_.s->encyclopedia().film(title, year); }
    Result<void> renewPin(const std::string& key, bool show, std::int64_t id, const std::string& tmdbKey) override {
      return t_.s->manualMatch().renewPin(key, show, id, tmdbKey);
    }

   private:
    SyncAgainstFakes& t_;
  };

  std::unique_ptr<FakeDatabases> db;
  TempDir dir;
  std::atomic<std::int64_t> clock{kNow};
  testing::MetaClock<std::atomic<std::int64_t>> clockOf{clock};
  FilmsById byId{*this};
  TestLookupRules rules;
  std::unique_ptr<Metadata> s;
};

// Three kinds of trouble in one run: 404 for heat, 500 for matrix and a time-out for up. The first
// is an answer and is stored as missing; the others are failures that leave no record and are
// asked again after six hours.
TEST_F(SyncAgainstFakes, NotFoundIsNotAskedAgainErrorsAreAfterSixHours) {
  const std::string key = "secret-key-0815";
  LogCapture logs;
  db->fail("/3/movie/949", 404);
  db->fail("/3/movie/603", 500);
  db->slow("/3/movie/14160", std::chrono::milliseconds(1500));
  s->jobs().sync({}, key);
  EXPECT_TRUE(s->records().record("movie:heat:1995")->missing);
  EXPECT_FALSE(s->records().record("movie:matrix:1999"));
  EXPECT_FALSE(s->records().record("movie:up:2009"));
  for (const std::string& line : logs.lines()) EXPECT_EQ(line.find(key), std::string::npos) << line;
  // One line each for the 500 and the time-out; a title not found is an ordinary result and is not
  // logged.
  EXPECT_EQ(logs.lines().size(), 2u);

  // The databases answer normally from here and the log starts empty, so any request counted below
  // belongs to the later runs.
  db->clearSwitches();
  db->clearLog();
  // One second before the wait ends, nothing may be asked: two titles still wait for their
  // failures, and heat waits its week.
  clock = kNow + 6 * 3600 - 1;
  s->jobs().sync({}, key);
  EXPECT_TRUE(db->logged("/3/movie/").empty());
  clock = kNow + 6 * 3600;
  s->jobs().sync({}, key);
  auto asked = db->logged("/3/movie/");
  ASSERT_EQ(asked.size(), 2u);  // the 500 and the time-out; not the 404
  EXPECT_EQ(asked[0].path, "/3/movie/603");
  EXPECT_EQ(asked[1].path, "/3/movie/14160");
  EXPECT_EQ(s->records().record("movie:matrix:1999")->title, "The Matrix");
  EXPECT_TRUE(s->records().record("movie:heat:1995")->missing);
}

// Compares three things: the pictures the records name, the files on disk and the downloads made.
// A left-over file, an absent one or a repeated download would each break an equality.
TEST_F(SyncAgainstFakes, ArtHoldsEachPictureOnce) {
  s->jobs().sync({}, "k1");
  std::set<std::string> named;
  for (const auto& [k, m] : all(s->records())) {
    for (const std::string& n : artNames(m)) named.insert(n);
  }
  EXPECT_EQ(TempDir::namesIn(dir / "art"), named);
  EXPECT_EQ(db->logged("/t/p/").size(), named.size());
}

// The whole sync with the real title matching over the fixture library. It needs the
// matching's search and choice, so it waits for them to be built.
TEST_F(SyncAgainstFakes, TheFixtureLibraryGetsItsRecords) {
  if (chooseAsks(FakeDatabases::library()).asks.empty()) GTEST_SKIP() << "needs the title matching";
  // Replaces the store of SetUp by one without scripted look-ups, so titles are now searched and
  // matched over the databases.
  s = make(nullptr);
  rules.folders.read = [](const std::string& folder) {
    media::FolderFilm f = media::FolderTitle(folder);
    return FolderTitleResult{f.title, f.year, f.ok};
  };
  s->jobs().sync(FakeDatabases::library(), "k1");
  // The year in the key is the one known from the library, the year field the one in the record.
  // "movie:primer:0" had none and its record still says 2004. Titles that differ only by year,
  // like the two called Heat, keep separate records.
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
    auto m = s->records().record(w.key);
    ASSERT_TRUE(m) << w.key;
    EXPECT_FALSE(m->missing) << w.key;
    EXPECT_EQ(m->title, w.title) << w.key;
    EXPECT_EQ(m->year, w.year) << w.key;
    // Series are listed with 0 because the film database's id is not checked for them.
    if (w.tmdb != 0) {
      EXPECT_EQ(m->tmdb, w.tmdb) << w.key;
    }
    EXPECT_EQ(m->v, metaVersion) << w.key;
  }
  EXPECT_TRUE(s->records().record("movie:nowhere tape:2003")->missing);
  EXPECT_TRUE(s->records().record("show:nonexistent show")->missing);
  // No record at all, not even a missing one, because this title is not looked up.
  EXPECT_FALSE(s->records().record("movie:birthday 2019:0"));
  EXPECT_EQ(s->records().record("show:the office")->episodes.at("0-2").title, "Kevin's Loan");
}

}  // namespace
}  // namespace vimbrel::meta
