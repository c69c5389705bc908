// Hebrew titles: which records are asked about, what is kept of the answers, and how a
// failing title ends a run without holding up the titles after it for good.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <vector>

#include "meta/lock_probe.h"
#include "meta/lookup_rules_testing.h"
#include "meta/metadata.h"
#include "meta/records_testing.h"
#include "meta/text.h"
#include "support/fake_service.h"
#include "support/held_run.h"
#include "support/log_capture.h"
#include "support/meta_timing.h"
#include "support/temp_dir.h"

namespace vimbrel::meta {
namespace {

using testing::Gate;
using testing::GatedLookups;
using testing::HeldRun;

using testing::FakeService;

// Runs the localize job, which looks up records by IMDb id and keeps Hebrew titles and overviews,
// against a local HTTP service with a fixed clock. Tests add records and script answers first, run
// the job, and then read the records, the request log, the pauses and the log lines. Runs on one
// store share its records and its notes of failed titles, so the outcome of one run decides whom
// the next one asks and in what order. The request log is cleared between runs to see each one
// alone.
constexpr std::int64_t day = 24 * 3600;
// The job sees this as the current time, so a tried stamp of now - 31 * day is exactly 31 days
// old.
constexpr std::int64_t now = 1'800'000'000;
const std::string heTitle = "\xD7\x97\xD7\x95\xD7\x9D";            // "חום"
const std::string heOverview = "\xD7\xA9\xD7\x95\xD7\x93 \xD7\x92\xD7\x93\xD7\x95\xD7\x9C";  // "שוד גדול"

// The store is given pointers to the clock and the pause, so it is declared after them and is
// destroyed before them. Moving it up would leave it with dangling pointers during teardown.
struct Hebrew {
  std::unique_ptr<FakeService> fake = FakeService::start();
  testing::TempDir dir;
  testing::MetaClock<std::int64_t> clock{now};
  testing::NotedPauses pause;
  TestLookupRules rules;
  std::unique_ptr<Metadata> store;
  int pauses = 0;

  Hebrew() {
    // The service stands in for the database under the /3 prefix, which is why the logged paths
    // start with /3/find/.
    Bases b;
    b.tmdb = fake->base() + "/3";
    store = std::make_unique<Metadata>(dir / "meta.json", dir / "art", b, StandIns{.clock = &clock, .pause = &pause},
                                       rules.rules());
    // Each pause the job asks for must be 120 ms, and the count shows how many there were. The
    // callback can be set after the store is built because the store holds a pointer to the pause
    // object.
    pause.onPause = [this](std::chrono::milliseconds d) {
      EXPECT_EQ(d.count(), 120);
      ++pauses;
    };
  }
  // Puts a record straight into the store without any request. A default Local has tried 0 and no
  // texts, which means it was not asked about yet.
  void add(const std::string& key, const std::string& imdb, Local he = {}, bool missing = false) {
    Meta m;
    m.title = key;
    m.imdb = imdb;
    m.he = std::move(he);
    m.missing = missing;
    put(store->records(), key, std::move(m));
  }
  void answer(const std::string& imdb, std::string body, int status = 200) {
    fake->on("/3/find/" + imdb, {.status = status, .body = std::move(body)});
  }
  // A missing record fails the test but yields an empty Local, so the caller does not read through
  // an empty result.
  Local he(const std::string& key) {
    auto r = store->records().record(key);
    EXPECT_TRUE(r) << key;
    return r ? r->he : Local{};
  }
  std::vector<std::string> asked() {
    std::vector<std::string> out;
    // Cuts off "/3/find/", which is 8 characters, so "/3/find/tt01" becomes "tt01".
    for (const auto& r : fake->logged("/3/find/")) out.push_back(r.path.substr(8));
    return out;
  }
  // A file that does not exist reads as an empty string, which the test of the periodic saves
  // relies on before the first save.
  std::string file() {
    std::ifstream in(dir / "meta.json");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

// The texts are pasted in without JSON escaping, so they must not hold quotes, backslashes or line
// breaks.
std::string film(const std::string& title, const std::string& overview) {
  return R"({"movie_results":[{"title":")" + title + R"(","overview":")" + overview + R"("}],"tv_results":[]})";
}

TEST(HasHebrew, FindsTheHebrewScript) {
  // The test needs a whole character: the lead byte of alef alone is not Hebrew, while bad bytes
  // before a complete one do not hide it. Presentation forms lie outside the main Hebrew block and
  // count as well, and so does punctuation such as maqaf.
  const struct {
    std::string text;
    bool hebrew;
  } cases[] = {
      {heTitle, true},
      {"Heat " + heTitle, true},
      {"Heat", false},
      {"", false},
      {"\xD7\x90", true},                      // alef
      {"\xD7", false},                          // a cut-short alef
      {"\xFF\xFE\xD7\x90", true},               // garbage, then alef
      {"\xD8\xAD\xD8\xB1", false},              // Arabic
      {"\xEF\xAC\xAA", true},                   // a presentation form (U+FB2A)
      {"\xD6\xBE", true},                       // maqaf (U+05BE)
  };
  for (const auto& c : cases) EXPECT_EQ(hasHebrew(c.text), c.hebrew) << c.text;
}

TEST(Localize, AsksOnlyTheRecordsThatNeedIt) {
  Hebrew h;
  h.add("movie:a:2000", "tt01");                                     // never asked
  h.add("movie:b:2000", "tt02", {}, true);                           // missing
  h.add("movie:c:2000", "");                                         // no IMDb id
  // A title alone is enough to leave a record in peace, although its last try is 90 days old.
  // Record h shows the same for an overview alone.
  h.add("movie:d:2000", "tt04", {.title = heTitle, .tried = now - 90 * day});
  // This row and the next enclose the waiting time: 29 days is too soon to ask again, 31 days is
  // long enough.
  h.add("movie:e:2000", "tt05", {.tried = now - 29 * day});          // asked lately
  h.add("movie:f:2000", "tt06", {.tried = now - 31 * day});          // asked long ago
  h.add("movie:g:2000", "tt07");                                     // not allowed
  h.add("movie:h:2000", "tt08", {.overview = heOverview, .tried = now - 90 * day});
  // The gate must be called while the store is not locked; a gate that read the store itself would
  // otherwise block on a lock its own caller holds.
  h.rules.gate.allow = [&h](const std::string& key) {
    EXPECT_TRUE(storeUnlocked(*h.store)) << key;
    return key != "movie:g:2000";
  };
  for (auto id : {"tt01", "tt06"}) h.answer(id, film(heTitle, heOverview));

  h.store->jobs().localize("k3y");
  EXPECT_EQ(h.asked(), (std::vector<std::string>{"tt01", "tt06"}));
  for (const auto& r : h.fake->logged("/3/find/")) {
    EXPECT_EQ(r.q("external_source"), "imdb_id");
    EXPECT_EQ(r.q("language"), "he-IL");
    EXPECT_EQ(r.q("api_key"), "k3y");
    EXPECT_EQ(r.headers.count("authorization"), 0u);
    EXPECT_EQ(r.headers.at("user-agent"), userAgent);
  }
  EXPECT_EQ(h.he("movie:f:2000").title, heTitle);
  EXPECT_EQ(h.he("movie:f:2000").tried, now);
  // One pause for each of the two requests; the skipped records cost none.
  EXPECT_EQ(h.pauses, 2);
}

TEST(Localize, KeepsOnlyHebrewTextAndSavesIt) {
  // Title and overview are judged separately, so one can be kept without the other. If there is a
  // film result, a series result is not consulted, even when only the series has a Hebrew name. A
  // bad byte beside Hebrew text is stored as the replacement character U+FFFD.
  const struct {
    std::string name;
    std::string body;
    std::string title;
    std::string overview;
  } cases[] = {
      {"both Hebrew", film(heTitle, heOverview), heTitle, heOverview},
      {"a Latin title, a Hebrew overview", film("Heat", heOverview), "", heOverview},
      {"nothing Hebrew", film("Heat", "A heist."), "", ""},
      {"a series", R"({"movie_results":[],"tv_results":[{"name":")" + heTitle + R"(","overview":null}]})", heTitle, ""},
      {"the film before the series",
       R"({"movie_results":[{"title":"Heat"}],"tv_results":[{"name":")" + heTitle + R"("}]})", "", ""},
      {"no results", R"({"movie_results":[],"tv_results":[]})", "", ""},
      {"nulls", R"({"movie_results":null,"tv_results":null})", "", ""},
      {"invalid UTF-8 beside Hebrew", "{\"movie_results\":[{\"title\":\"\xFF" + heTitle + "\"}]}", "\xEF\xBF\xBD" + heTitle, ""},
  };
  Hebrew h;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string id = "tt0" + std::to_string(i);
    h.add("movie:" + std::to_string(i) + ":2000", id);
    h.answer(id, cases[i].body);
  }
  testing::LogCapture logs;
  h.store->jobs().localize("k3y");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    Local he = h.he("movie:" + std::to_string(i) + ":2000");
    EXPECT_EQ(he.title, cases[i].title);
    EXPECT_EQ(he.overview, cases[i].overview);
    // The time is stamped even when nothing Hebrew was found; otherwise these records would be
    // asked about in each run.
    EXPECT_EQ(he.tried, now);
  }
  // The four are both Hebrew, the Hebrew overview, the series, and the title with the bad byte.
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{
                              "hebrew: asked about 8 titles, 4 have a Hebrew name or description"}));

  // What was found is in meta.json, and a record with names is never asked again.
  Metadata reloaded(h.dir / "meta.json", h.dir / "art", h.store->bases());
  ASSERT_TRUE(reloaded.records().record("movie:0:2000"));
  EXPECT_EQ(reloaded.records().record("movie:0:2000")->he.title, heTitle);
  h.fake->clearLog();
  // The four records without Hebrew stay quiet too, because their tried stamp equals the current
  // time.
  h.store->jobs().localize("k3y");
  EXPECT_TRUE(h.asked().empty());
}

TEST(Localize, DoesNothingWithoutAKeyOrWhileARunHoldsTheFlag) {
  Hebrew h;
  h.add("movie:a:2000", "tt01");
  h.answer("tt01", film(heTitle, ""));
  // An empty key returns without a request, although tt01 is due and has an answer ready.
  h.store->jobs().localize("");
  // Another run holds the flag, stopped at the lookup switch before it asks anything.
  Gate atSwitch;
  h.rules.gate.allow = [&atSwitch](const std::string&) {
    atSwitch.hold();
    return true;
  };
  // This run is stopped inside the gate with the flag set. It is declared after h and atSwitch,
  // which its callbacks refer to, so it is torn down before either of them.
  HeldRun other(atSwitch, [&h] { h.store->jobs().localize("k3y"); });
  // Has to return at once; if it went on to the switch, it would be held at the same gate.
  h.store->jobs().localize("k3y");
  EXPECT_TRUE(h.asked().empty());
  // The flag seen here belongs to the held run. The second call must not clear it on its way out.
  EXPECT_TRUE(h.store->jobs().progress().localizing);
  EXPECT_FALSE(std::filesystem::exists(h.dir / "meta.json"));
}

TEST(Localize, BearerKeysTravelInTheHeader) {
  Hebrew h;
  h.add("movie:a:2000", "tt01");
  h.answer("tt01", film(heTitle, ""));
  h.store->jobs().localize("eyJhbGciOi.x.y");
  auto got = h.fake->logged("/3/find/");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].has("api_key"));
  EXPECT_EQ(got[0].headers["authorization"], "Bearer eyJhbGciOi.x.y");
  EXPECT_EQ(h.he("movie:a:2000").title, heTitle);
}

TEST(Localize, AFailingTitleEndsTheRunButGoesLastInTheNext) {
  // A status of 200 with an unusable body counts as a failure just like an error status. A 404
  // ends the run as well, unlike in the film search, where it only moves on to the next step.
  const struct {
    std::string name;
    std::string body;
    int status;
  } failures[] = {
      {"server error", "{}", 500},
      {"not found", "{}", 404},
      {"wrong types", R"({"movie_results":"x"})", 200},
      {"not JSON", "<html>", 200},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    Hebrew h;
    h.add("movie:a:2000", "tt01");
    h.add("movie:b:2000", "tt02");
    h.add("movie:c:2000", "tt03");
    h.answer("tt01", f.body, f.status);
    h.answer("tt02", film(heTitle, ""));
    h.answer("tt03", film(heTitle, ""));

    testing::LogCapture logs;
    h.store->jobs().localize("s3cret");
    // The first failure stops the run, so tt02 and tt03 are not asked although both would answer.
    EXPECT_EQ(h.asked(), (std::vector<std::string>{"tt01"}));
    ASSERT_EQ(logs.lines().size(), 2u);
    EXPECT_TRUE(logs.lines()[0].starts_with("hebrew movie:a:2000: ")) << logs.lines()[0];
    // The key is in the request's address; neither reaches the log.
    EXPECT_EQ(logs.lines()[0].find("s3cret"), std::string::npos) << logs.lines()[0];
    EXPECT_EQ(logs.lines()[0].find("/find/"), std::string::npos) << logs.lines()[0];
    // The 3 counts the titles that were due, not the single request that was sent.
    EXPECT_EQ(logs.lines()[1], "hebrew: asked about 3 titles, 0 have a Hebrew name or description");
    // A failure leaves no time stamp, so the title is due again in the next run and does not wait
    // out the month.
    EXPECT_EQ(h.he("movie:a:2000").tried, 0);
    EXPECT_FALSE(h.store->jobs().progress().localizing);

    h.fake->clearLog();
    h.store->jobs().localize("s3cret");
    // The remembered failure moves tt01 behind the others, so they get their names before it fails
    // again.
    EXPECT_EQ(h.asked(), (std::vector<std::string>{"tt02", "tt03", "tt01"}));
    EXPECT_EQ(h.he("movie:b:2000").title, heTitle);
    EXPECT_EQ(h.he("movie:c:2000").title, heTitle);

    // Once it answers, it is an ordinary title again.
    h.answer("tt01", film(heTitle, ""));
    h.fake->clearLog();
    h.store->jobs().localize("s3cret");
    // The other two have names by now, so only the failed title is left to ask.
    EXPECT_EQ(h.asked(), (std::vector<std::string>{"tt01"}));
    EXPECT_EQ(h.he("movie:a:2000").title, heTitle);
    // A success removes the note; a stale one would keep sending the title to the end.
    EXPECT_TRUE(h.store->jobs().notes().hebrewFailures().empty());
  }
}

TEST(Localize, TwoFailingTitlesTakeTurnsAtTheEnd) {
  Hebrew h;
  for (auto [key, id] : {std::pair{"movie:a:2000", "tt01"}, {"movie:b:2000", "tt02"}, {"movie:c:2000", "tt03"}}) h.add(key, id);
  h.answer("tt01", "{}", 500);
  h.answer("tt02", "{}", 500);
  h.answer("tt03", film(heTitle, ""));
  std::vector<std::vector<std::string>> runs;
  for (int i = 0; i < 3; ++i) {
    h.fake->clearLog();
    h.store->jobs().localize("k3y");
    runs.push_back(h.asked());
  }
  // Run one ends at a. Run two puts a last and ends at b. Run three starts with c, which succeeds,
  // then takes a before b because a failed longer ago, and ends there. If failed titles kept their
  // place at the front, c would not be reached.
  EXPECT_EQ(runs, (std::vector<std::vector<std::string>>{{"tt01"}, {"tt02"}, {"tt03", "tt01"}}));
  EXPECT_EQ(h.he("movie:c:2000").title, heTitle);
}

TEST(Localize, SavesEveryFortiethTitle) {
  Hebrew h;
  for (int i = 0; i < 41; ++i) {
    char key[32], id[16];
    // The zero padding makes the order of the keys the order of the numbers, so t39 is the
    // fortieth title and t40 the last.
    std::snprintf(key, sizeof key, "movie:t%02d:2000", i);
    std::snprintf(id, sizeof id, "tt%02d", i);
    h.add(key, id);
    h.answer(id, film(heTitle, ""));
  }
  std::vector<std::size_t> savedAtPause;
  // Replaces the fixture's callback and counts, at each pause, the records in the saved file that
  // have Hebrew data.
  h.pause.onPause = [&](std::chrono::milliseconds) {
    std::string text = h.file();
    std::size_t n = 0;
    for (std::size_t at = text.find("\"he\":"); at != std::string::npos; at = text.find("\"he\":", at + 1)) ++n;
    savedAtPause.push_back(n);
  };
  h.store->jobs().localize("k3y");
  ASSERT_EQ(savedAtPause.size(), 41u);
  // Index 38 is the pause after the 39th title, when nothing has been saved yet.
  EXPECT_EQ(savedAtPause[38], 0u);
  // The save comes before the pause, so the fortieth title is already in the file. The 41st record
  // has no Hebrew data yet and adds nothing to the count.
  EXPECT_EQ(savedAtPause[39], 40u);
  // The last title is in memory only at this point; the save at the end of the run writes it,
  // which the reload below confirms.
  EXPECT_EQ(savedAtPause[40], 40u);
  std::string text = h.file();
  EXPECT_NE(text.find("movie:t40:2000"), std::string::npos);
  Metadata reloaded(h.dir / "meta.json", h.dir / "art", h.store->bases());
  EXPECT_EQ(reloaded.records().record("movie:t40:2000")->he.title, heTitle);
}

TEST(Localize, ARecordChangedDuringTheRequestKeepsItsOwnNames) {
  // Each change is made between the request and its answer, when the job holds an id that may no
  // longer belong to the record.
  const struct {
    std::string name;
    std::function<void(Records&)> change;
    bool exists;
  } cases[] = {
      {"fetched anew for another film", [](Records& items) { items["movie:a:2000"].imdb = "tt99"; }, true},
      {"forgotten", [](Records& items) { items.erase("movie:a:2000"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Hebrew h;
    h.add("movie:a:2000", "tt01");
    Metadata* store = h.store.get();
    h.fake->route([&, store](const FakeService::Request& r) -> std::optional<FakeService::Answer> {
      if (r.path != "/3/find/tt01") return std::nullopt;
      // Runs while the job waits for this answer. It can only finish if the job does not hold the
      // store's lock during a request.
      store->records().change(c.change);
      return FakeService::Answer{.body = film(heTitle, heOverview)};
    });
    h.store->jobs().localize("k3y");
    auto r = h.store->records().record("movie:a:2000");
    ASSERT_EQ(r.has_value(), c.exists);
    if (r) {
      // The answer was for tt01 and the record now has tt99, so neither the names nor the time
      // stamp may be written. With tried still 0, the new film stays due.
      EXPECT_EQ(r->he.tried, 0);
    }
  }
}

}  // namespace
}  // namespace vimbrel::meta
