// The background retry of titles marked missing: which titles it takes, what it stores,
// and how it stops.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "meta/lock_probe.h"
#include "meta/match_fakes.h"
#include "meta/metadata.h"
#include "meta/records_testing.h"
#include "meta/text.h"
#include "support/held_run.h"
#include "support/log_capture.h"

namespace vimbrel::meta {
namespace {

using testing::Gate;
using testing::GatedLookups;
using testing::HeldRun;

using testfakes::Databases;
using FakeRequest = testing::FakeService::Request;
using FakeAnswer = testing::FakeService::Answer;

// Passed as the film database's key throughout. ATransportErrorStopsTheRunAndTheTitleWaits also
// searches a log line for this text, so it has to be something that would not turn up there by
// chance.
const std::string key = "k3y-0123";

// Show stays empty, and WhichTitlesItChooses relies on that to tell a film from a series. The
// matching record key is built from the lower-cased title and the year: film("Heat", 1995) goes
// with "movie:heat:1995".
media::Info film(std::string title, int year, bool home = false) {
  media::Info i;
  i.Title = std::move(title);
  i.Year = year;
  i.Folder = "films";
  i.Home = home;
  return i;
}

// A series' record is keyed by its name alone, without year or episode title, so two episodes of
// "Skins" share the one record "show:skins".
media::Info episode(std::string show, int year) {
  media::Info i;
  i.Show = std::move(show);
  i.Title = "Pilot";
  i.Year = year;
  i.Folder = "Season 1";
  return i;
}

// Builds a record the retry would take: missing, with no tries and no pin. The fixed stamp 100
// lies far from the clock values used here, so a test can see whether a run stamped the record
// anew. A tries value of retryVersion or a pinned id other than 0 takes the title out of the
// retry.
Meta missingRecord(int tries = 0, std::int64_t pinned = 0) {
  Meta m;
  m.missing = true;
  m.v = metaVersion;
  m.fetched = 100;
  m.tmdbTried = true;
  m.tries = tries;
  m.pinned = pinned;
  return m;
}

// Changes the records in memory without writing the file, which is why a test can take an existing
// file as proof that a run saved.
void seed(Databases& db, const std::string& k, Meta m) { put(db.store->records(), k, std::move(m)); }

// An absent record fails the test but still yields an empty Meta, so the caller's next check can
// read a field instead of dereferencing nothing.
Meta recordOf(Databases& db, const std::string& k) {
  auto r = db.store->records().record(k);
  EXPECT_TRUE(r) << k;
  return r ? *r : Meta{};
}

// Adds up both logs because films are asked of one database and series of the other; a zero
// therefore covers either kind of title.
std::size_t requestsMade(Databases& db) { return db.tmdb->log().size() + db.tvmaze->log().size(); }

// The seeded title could be retried in every case, so the refusal can come only from n or from the
// other run.
TEST(RetryMisses, DoesNothingWhenItMayNot) {
  const struct {
    std::string name;
    int n;
    bool syncing;
    bool retrying;
  } cases[] = {
      {"n is 0", 0, false, false},
      {"n below 0", -3, false, false},
      {"a sync runs", 3, true, false},
      {"another retry runs", 3, false, true},
  };
  for (const auto& c : cases) {
    // The other run, when there is one, is held at its first look-up: it has asked
    // nothing yet and keeps its flag.
    GatedLookups held;
    // The store receives a pointer to held, so held is declared first and outlives it. The
    // optional run below is declared last and thus destroyed first, while the store and the gate
    // it uses still exist.
    Databases db({.lookups = &held});
    seed(db, "movie:heat:1995", missingRecord());
    std::optional<HeldRun> other;
    if (c.syncing) other.emplace(held.gate, [&db] { db.store->jobs().sync({}, key); });
    if (c.retrying) other.emplace(held.gate, [&db] { db.store->jobs().retryMisses({film("Heat", 1995)}, key, 3); });
    // This call may return 0 only by refusing: the title is due, and in the last two cases n is 3.
    EXPECT_EQ(db.store->jobs().retryMisses({film("Heat", 1995)}, key, c.n), 0) << c.name;
    EXPECT_EQ(requestsMade(db), 0u) << c.name;
    EXPECT_EQ(recordOf(db, "movie:heat:1995").tries, 0) << c.name;
    EXPECT_TRUE(db.pausesMade().empty()) << c.name;
    // Seeding stayed in memory, so a file here would mean that the refused call had saved.
    EXPECT_FALSE(std::filesystem::exists(db.store->records().path())) << c.name;
    EXPECT_EQ(db.store->jobs().progress().retrying, c.retrying) << c.name;  // a flag it did not take stays
  }
}

// Five items make three retries: the two Skins episodes share a record, and Heat's record is not
// missing. That leaves the Blade Runner film, Skins and Nowhere.
TEST(RetryMisses, StoresWhatTheDeepSearchFinds) {
  Databases db;
  db.film(78, {"Blade Runner", "1982-06-25"});
  db.film(335984, {"Blade Runner 2049", "2017-10-04"});
  // The item is "Blade Runner" with the year 2049, and this search lists just the film of 1982.
  // The right film is reached only when the number is taken as part of the name and "Blade Runner
  // 2049" is searched.
  db.search("Blade Runner", 0, {78});
  db.search("Blade Runner 2049", 0, {335984});
  db.series(22, {"Skins", "2019-02-01", "DE", true});
  db.series(20, {"Skins", "2007-01-25", "GB"});
  // The single search answers the series of 2007, twelve years from the 2019 that the episodes
  // carry. The listed entry 22 is the one that fits.
  db.single("Skins", 20);
  db.listed("Skins", {20, 22});

  const std::vector<media::Info> items = {
      film("Blade Runner", 2049), episode("Skins", 2019), episode("Skins", 2019), film("Nowhere", 1999),
      film("Heat", 1995),
  };
  seed(db, "movie:blade runner:2049", missingRecord());
  seed(db, "show:skins", missingRecord());
  seed(db, "movie:nowhere:1999", missingRecord());
  Meta heat;
  heat.title = "Heat";
  heat.fetched = 5;
  seed(db, "movie:heat:1995", heat);  // a record that is not missing is left alone
  // Read after the seeding, so that a later rise can be put down to the run itself.
  const auto gen = db.store->records().generation();

  EXPECT_EQ(db.store->jobs().retryMisses(items, key, 3), 3);

  const Meta found = recordOf(db, "movie:blade runner:2049");
  EXPECT_FALSE(found.missing);
  EXPECT_EQ(found.tmdb, 335984);
  EXPECT_EQ(found.fetched, db.clock);
  EXPECT_EQ(found.v, metaVersion);
  EXPECT_TRUE(found.tmdbTried);
  const Meta show = recordOf(db, "show:skins");
  EXPECT_FALSE(show.missing);
  EXPECT_EQ(show.released, "2019-02-01");  // asked with the series' year
  EXPECT_EQ(show.fetched, db.clock);
  EXPECT_EQ(show.v, metaVersion);
  // The seeded record had this flag set. Finding it clear shows that the new record replaced the
  // old one instead of being merged into it.
  EXPECT_FALSE(show.tmdbTried);
  const Meta none = recordOf(db, "movie:nowhere:1999");
  EXPECT_TRUE(none.missing);
  // A title still not found gets its tries raised and nothing else. Its stamp stays 100, so the
  // retry does not restart the week a sync counts from that stamp.
  EXPECT_EQ(none.tries, retryVersion);
  EXPECT_EQ(none.fetched, 100);
  EXPECT_EQ(recordOf(db, "movie:heat:1995").fetched, 5);

  // One pause for each title tried, the one not found and the last one included.
  EXPECT_EQ(db.pausesMade(), std::vector<std::chrono::milliseconds>(3, std::chrono::milliseconds(300)));
  EXPECT_GT(db.store->records().generation(), gen);
  // A second store reads the same path, which shows that the results reached the disk and not just
  // the first store's memory.
  Metadata reread(db.store->records().path(), db.store->artDir(), db.store->bases());
  ASSERT_TRUE(reread.records().record("movie:blade runner:2049"));
  EXPECT_EQ(reread.records().record("movie:blade runner:2049")->tmdb, 335984);
  EXPECT_EQ(reread.records().record("movie:nowhere:1999")->tries, retryVersion);
  EXPECT_FALSE(db.store->jobs().progress().retrying);

  // Every title has had its retry: the next run finds nothing to do and writes nothing.
  db.tmdb->clearLog();
  db.tvmaze->clearLog();
  const auto gen2 = db.store->records().generation();
  EXPECT_EQ(db.store->jobs().retryMisses(items, key, 3), 0);
  EXPECT_EQ(requestsMade(db), 0u);
  EXPECT_EQ(db.store->records().generation(), gen2);
}

// The items are deliberately not in alphabetical order. Walking the records by key would take
// Alpha and Mid; following the library takes Zeta and Alpha and leaves Mid with 0 tries.
TEST(RetryMisses, TakesAtMostNInLibraryOrder) {
  Databases db;
  const std::vector<media::Info> items = {film("Zeta", 2001), film("Alpha", 2002), film("Mid", 2003)};
  for (const auto& k : {"movie:zeta:2001", "movie:alpha:2002", "movie:mid:2003"}) seed(db, k, missingRecord());
  EXPECT_EQ(db.store->jobs().retryMisses(items, key, 2), 2);
  EXPECT_EQ(recordOf(db, "movie:zeta:2001").tries, retryVersion);
  EXPECT_EQ(recordOf(db, "movie:alpha:2002").tries, retryVersion);
  EXPECT_EQ(recordOf(db, "movie:mid:2003").tries, 0);
  EXPECT_EQ(db.filmSearches().front().first, "Zeta");
}

// Each row is a single title with n = 3, so the limit is never what keeps it out. The wait after a
// failure ends inclusively: a failure at exactly now - retryFailed is chosen, one from 3600
// seconds ago is not. A missing key bars films but not series, whose database needs none.
TEST(RetryMisses, WhichTitlesItChooses) {
  const std::int64_t now = 1'700'000'000;
  const struct {
    std::string name;
    media::Info item;
    std::optional<Meta> record;
    std::string tmdbKey;
    std::optional<std::int64_t> failedAt;
    bool refuse;
    bool chosen;
  } cases[] = {
      {"missing film", film("Heat", 1995), missingRecord(), key, {}, false, true},
      {"no record", film("Heat", 1995), std::nullopt, key, {}, false, false},
      {"found record", film("Heat", 1995), Meta{.title = "Heat", .fetched = 1}, key, {}, false, false},
      {"pinned", film("Heat", 1995), missingRecord(0, 949), key, {}, false, false},
      {"already retried", film("Heat", 1995), missingRecord(retryVersion), key, {}, false, false},
      {"film without a key", film("Heat", 1995), missingRecord(), "", {}, false, false},
      {"series without a key", episode("Skins", 0), missingRecord(), "", {}, false, true},
      {"failed an hour ago", film("Heat", 1995), missingRecord(), key, now - 3600, false, false},
      {"failed six hours ago", film("Heat", 1995), missingRecord(), key, now - retryFailed, false, true},
      {"failed a day ago", film("Heat", 1995), missingRecord(), key, now - 86400, false, true},
      {"lookups refused", film("Heat", 1995), missingRecord(), key, {}, true, false},
      {"home videos only", film("Heat", 1995, true), missingRecord(), key, {}, false, false},
  };
  for (const auto& c : cases) {
    Databases db;
    db.clock = now;
    const std::string k = c.item.Show.empty() ? "movie:heat:1995" : "show:skins";
    if (c.record) seed(db, k, *c.record);
    // Failures are noted apart from the records, under the same key; the seeded record itself
    // shows no trace of them.
    if (c.failedAt) db.store->jobs().notes().noteFailure(k, *c.failedAt);
    // The predicate is outside code that may call back into the store, so it must be asked without
    // the store's lock held. The check inside runs for each title the predicate is asked about.
    db.rules.gate.allow = [refuse = c.refuse, &db](const std::string&) {
      EXPECT_TRUE(storeUnlocked(*db.store));
      return !refuse;
    };
    EXPECT_EQ(db.store->jobs().retryMisses({c.item}, c.tmdbKey, 3), c.chosen ? 1 : 0) << c.name;
    EXPECT_EQ(requestsMade(db) > 0, c.chosen) << c.name;
    if (c.record) {
      // The databases hold nothing for these titles, so a chosen one ends as not found with its
      // tries at retryVersion. One passed over keeps the number it had.
      EXPECT_EQ(recordOf(db, k).tries, c.chosen ? retryVersion : c.record->tries) << c.name;
    } else {
      // The retry works on existing records; a title without one is left to the sync and gets none
      // here.
      EXPECT_FALSE(db.store->records().record(k)) << c.name;
    }
  }
}

// The failing title ends the run: it is not counted, keeps its tries and costs no pause, and the
// second title is not tried. A note of the failure is all that remains.
TEST(RetryMisses, ATransportErrorStopsTheRunAndTheTitleWaits) {
  // The film database answers later than a request may wait: a transport error.
  Databases db({.requestTime = std::chrono::milliseconds(300)});
  const std::vector<media::Info> items = {film("First", 2001), film("Second", 2002)};
  seed(db, "movie:first:2001", missingRecord());
  seed(db, "movie:second:2002", missingRecord());
  // The answer takes 1500 ms while a request waits 300 ms, so the request gives up well before the
  // answer comes.
  db.tmdb->slow(std::chrono::milliseconds(1500));
  {
    testing::LogCapture logs;
    EXPECT_EQ(db.store->jobs().retryMisses(items, key, 3), 0);
    const auto lines = logs.lines();
    // Must stop the test on failure, because the lines below read lines[0].
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("metadata movie:first:2001: ")) << lines[0];
    EXPECT_EQ(lines[0].find("127.0.0.1"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find(key), std::string::npos) << lines[0];
  }
  {
    const auto failed = db.store->jobs().notes().failures();
    // Stops here when nothing was noted; at() below would throw for an absent key.
    ASSERT_FALSE(failed.empty());
    EXPECT_EQ(failed.at("movie:first:2001"), db.clock);
    EXPECT_EQ(failed.count("movie:second:2002"), 0u);
  }
  EXPECT_EQ(recordOf(db, "movie:first:2001").tries, 0);
  EXPECT_EQ(recordOf(db, "movie:second:2002").tries, 0);
  EXPECT_TRUE(db.pausesMade().empty());
  EXPECT_FALSE(db.store->jobs().progress().retrying);

  // The database is back: the failed title waits its six hours, the next one goes first.
  db.tmdb->slow(std::chrono::milliseconds(0));
  // One second short of the wait: the first title is still held back, so the run takes the second
  // and returns 1. One second later the wait is exactly over and the first is taken.
  db.clock += retryFailed - 1;
  EXPECT_EQ(db.store->jobs().retryMisses(items, key, 3), 1);
  EXPECT_EQ(recordOf(db, "movie:first:2001").tries, 0);
  EXPECT_EQ(recordOf(db, "movie:second:2002").tries, retryVersion);
  db.clock += 1;
  EXPECT_EQ(db.store->jobs().retryMisses(items, key, 3), 1);
  EXPECT_EQ(recordOf(db, "movie:first:2001").tries, retryVersion);
}

// The first title is finished and counted, the second fails, and the third is not searched. Only
// the finished title is followed by a pause, hence one pause in all.
TEST(RetryMisses, AnErrorAfterTheFirstTitleCountsOnlyThoseBefore) {
  Databases db;
  const std::vector<media::Info> items = {film("First", 2001), film("Second", 2002), film("Third", 2003)};
  for (const auto& k : {"movie:first:2001", "movie:second:2002", "movie:third:2003"}) seed(db, k, missingRecord());
  db.searchAnswer("Second", 2002, testfakes::jsonAnswer("{}", 500));
  testing::LogCapture logs;
  EXPECT_EQ(db.store->jobs().retryMisses(items, key, 3), 1);
  EXPECT_EQ(recordOf(db, "movie:first:2001").tries, retryVersion);
  EXPECT_EQ(recordOf(db, "movie:second:2002").tries, 0);
  EXPECT_EQ(recordOf(db, "movie:third:2003").tries, 0);
  for (const auto& [q, y] : db.filmSearches()) EXPECT_NE(q, "Third");
  EXPECT_EQ(db.pausesMade().size(), 1u);
  Metadata reread(db.store->records().path(), db.store->artDir(), db.store->bases());  // written despite the stop
  ASSERT_TRUE(reread.records().record("movie:first:2001"));
  EXPECT_EQ(reread.records().record("movie:first:2001")->tries, retryVersion);
}

// Both titles are changed between the retry's choice and its answer, so the run has to look at
// each record again before it stores anything.
TEST(RetryMisses, ARecordStoredMeanwhileStays) {
  Databases db;
  db.film(335984, {"Blade Runner 2049", "2017-10-04"});
  db.search("Blade Runner 2049", 0, {335984});
  seed(db, "movie:blade runner:2049", missingRecord());
  seed(db, "movie:nowhere:1999", missingRecord());
  // While the searches run, a sync stores the film and a manual match pins the other.
  db.tmdb->route([&](const FakeRequest& r) -> std::optional<FakeAnswer> {
    if (r.path != "/3/search/movie") return std::nullopt;
    db.store->records().change([&](Records& items) {
      // Compares the whole query, so the later search for "Blade Runner 2049" does not store the
      // record a second time.
      if (r.q("query") == "Blade Runner") {
        Meta synced;
        synced.title = "From the sync";
        synced.fetched = 7;
        items["movie:blade runner:2049"] = synced;
      }
      // The seeded record keeps its other fields, so it is still marked missing; the pin alone
      // must keep the retry from raising its tries.
      if (r.q("query") == "Nowhere") items["movie:nowhere:1999"].pinned = 42;
    });
    return std::nullopt;
  });
  // Counts titles tried, not results kept: both searches ended without an error, yet neither
  // result replaces what was stored meanwhile.
  EXPECT_EQ(db.store->jobs().retryMisses({film("Blade Runner", 2049), film("Nowhere", 1999)}, key, 3), 2);
  const Meta m = recordOf(db, "movie:blade runner:2049");
  EXPECT_EQ(m.title, "From the sync");
  EXPECT_EQ(m.fetched, 7);
  EXPECT_EQ(recordOf(db, "movie:nowhere:1999").tries, 0);
  EXPECT_EQ(recordOf(db, "movie:nowhere:1999").pinned, 42);
}

// The parent folder does not exist, so the save cannot succeed. The run still counts its title,
// and the failure shows up as a single log line.
TEST(RetryMisses, AFailedWriteIsLogged) {
  testing::TempDir elsewhere;
  Databases db({.path = elsewhere / "no-such-folder/meta.json"});
  seed(db, "movie:heat:1995", missingRecord());
  testing::LogCapture logs;
  EXPECT_EQ(db.store->jobs().retryMisses({film("Heat", 1995)}, key, 3), 1);
  const auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("save metadata: ")) << lines[0];
  EXPECT_EQ(recordOf(db, "movie:heat:1995").tries, retryVersion);  // kept in memory
}

}  // namespace
}  // namespace vimbrel::meta
