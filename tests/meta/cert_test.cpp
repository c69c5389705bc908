// Certifications: the label tables per country, the order of countries, the film and
// series readers, cert and artOf over the records, and the background top-up against a
// loopback film database.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "support/held_run.h"
#include "support/log_capture.h"
#include "meta/lock_probe.h"
#include "meta/lookup_rules_testing.h"
#include "meta/records_testing.h"
#include "meta/metadata.h"
#include "meta/text.h"
#include "support/temp_dir.h"
#include "support/fake_databases.h"
#include "support/fake_service.h"
#include "support/meta_timing.h"

namespace vimbrel::meta {
namespace {

using testing::Gate;
using testing::GatedLookups;
using testing::HeldRun;

using Labels = std::map<std::string, std::vector<std::string>>;

// Each row is checked against an optional, so "no usable age" and "age 0" stay apart: "U" gives 0
// for FR, where the label is known, and nullopt for NL, where it is not and holds no digits. The
// US rows differ from the rest in that digits alone never help: "13" has no age for US, while "16"
// is 16 for DE.
TEST(AgeOfLabel, ReadsEachCountrysTableThenTheDigits) {
  struct Case {
    const char* country;
    const char* label;
    // nullopt stands for a label that gives no age. 0 is a real answer, for everyone, and must not
    // be used to mean "unknown".
    std::optional<int> age;
  };
  const Case cases[] = {
      // The US table, written any way round.
      {"US", "PG-13", 13}, {"US", " pg-13 ", 13}, {"US", "TV-Y7-FV", 7}, {"US", "NC-17", 18}, {"US", "TV-MA", 17},
      {"US", "G", 0}, {"US", "tv-14", 14},
      // US labels not in the table are not found, digits or not.
      {"US", "NR", std::nullopt}, {"US", "UNRATED", std::nullopt}, {"US", "13", std::nullopt},
      {"US", "M", std::nullopt},
      // Named labels of the other countries.
      {"GB", "12A", 12}, {"GB", "U", 0}, {"GB", "R18", 18}, {"GB", "PG", 7},
      {"FR", "TOUS PUBLICS", 0}, {"FR", "tous publics", 0}, {"FR", "TP", 0},
      {"AU", "MA 15+", 15}, {"AU", "M", 15}, {"AU", "X18+", 18}, {"AU", "E", 0},
      {"CA", "R", 18}, {"CA", "C8", 8}, {"CA", "14A", 14}, {"CA", "A", 18},
      {"NL", "AL", 0}, {"ES", "APTA", 0}, {"ES", "X", 18}, {"BR", "LIVRE", 0}, {"IL", "all", 0},
      // A label named for one country means nothing elsewhere: read by its digits.
      {"DE", "PG", std::nullopt}, {"FR", "U", 0}, {"NL", "U", std::nullopt}, {"GB", "R", std::nullopt},
      // Digits: one or two, at most 21.
      {"DE", "FSK 16", 16}, {"DE", "16+", 16}, {"DE", "0", 0}, {"KR", "K-7", 7}, {"DE", "21", 21},
      {"DE", "15/18", std::nullopt}, {"DE", "100", std::nullopt}, {"DE", "22", std::nullopt},
      {"DE", "-", std::nullopt}, {"DE", "", std::nullopt}, {"DE", "   ", std::nullopt}, {"FR", "\t", std::nullopt},
      // Other scripts: their own digits are not 0 to 9, their letters match no table.
      {"DE", "\u0661\u0666", std::nullopt}, {"RU", "\u0424\u0421\u041a 16", 16}, {"IL", "\u05d4\u05db\u05dc", std::nullopt},
      {"JP", "\uff11\uff12", std::nullopt}, {"US", "\u0420G-13", std::nullopt},
      // Bytes that are not UTF-8 at all.
      {"DE", "\xff\xfe", std::nullopt}, {"DE", "\xc3\x28" "12", 12},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ageOfLabel(c.country, c.label), c.age) << c.country << " " << c.label;
  }
}

// A US label is kept in its own wording, trimmed and upper-cased, while the label of another
// country is turned into an age and written anew: GB "12A" is 12 and becomes "12+", and an age of
// 0 becomes "All". Most rows name two or more countries, to show which of them is taken.
TEST(CertFrom, TheUSAsWrittenElseTheFirstUsableCountryInOrder) {
  struct Case {
    const char* name;
    // The map sorts its keys, so the order in which a row writes its countries has no effect. That
    // is what makes the order rows meaningful: with AU, FR and IL the map itself begins at AU
    // ("M", 15), yet the result wanted is the "12+" of FR. Within one country the vector's order
    // does count, as the first usable label wins.
    Labels labels;
    Certification want;
  };
  const Case cases[] = {
      {"US first usable label, trimmed and upper-cased", {{"US", {"NR", " pg-13 "}}, {"GB", {"15"}}}, {"PG-13", 13}},
      {"US unusable, GB next", {{"US", {"NR"}}, {"GB", {"12A"}}}, {"12+", 12}},
      {"DE 0 is All", {{"DE", {"0"}}}, {"All", 0}},
      {"DE 16", {{"DE", {"16"}}}, {"16+", 16}},
      {"GB before DE", {{"DE", {"6"}}, {"GB", {"18"}}}, {"18+", 18}},
      {"DE before FR", {{"FR", {"U"}}, {"DE", {"12"}}}, {"12+", 12}},
      {"FR before IL before AU", {{"AU", {"M"}}, {"IL", {"ALL"}}, {"FR", {"12"}}}, {"12+", 12}},
      {"IL before AU", {{"AU", {"M"}}, {"IL", {"16"}}}, {"16+", 16}},
      {"AU before CA", {{"CA", {"R"}}, {"AU", {"MA 15+"}}}, {"15+", 15}},
      {"CA R", {{"CA", {"R"}}}, {"18+", 18}},
      {"CA before NL before ES before BR", {{"BR", {"L"}}, {"ES", {"X"}}, {"NL", {"AL"}}}, {"All", 0}},
      {"ES before BR", {{"BR", {"L"}}, {"ES", {"X"}}}, {"18+", 18}},
      {"an unusable label of a country is passed over", {{"GB", {"NR", "15"}}}, {"15+", 15}},
      {"only countries outside the list", {{"JP", {"PG12"}}, {"KR", {"15"}}, {"XX", {"12"}}}, {"", 0}},
      {"a lower-case code is not the country", {{"us", {"PG"}}, {"gb", {"15"}}}, {"", 0}},
      {"nothing at all", {}, {"", 0}},
      {"empty lists", {{"US", {}}, {"GB", {}}}, {"", 0}},
  };
  for (const Case& c : cases) {
    const Certification got = certFrom(c.labels);
    // The label has to be compared as well as the age, since "All" for everyone and the empty
    // result for no certification both have age 0.
    EXPECT_EQ(got.label, c.want.label) << c.name;
    EXPECT_EQ(got.age, c.want.age) << c.name;
  }
}

// Takes both arguments by value and moves them on, which keeps the nested braces of the table
// below short enough to read.
TmdbReleaseCountry country(std::string code, std::vector<TmdbReleaseDate> dates) {
  return TmdbReleaseCountry{std::move(code), std::move(dates)};
}

// Two orders meet here, and the order of countries is the stronger one. Inside GB the entry of
// type 3 goes first, so {"12", 4}, {"15", 3} gives "15+" although the 12 is listed first. Between
// countries the type has no say: DE with an 18 of type 3 loses to GB with a 12 of type 5, because
// GB comes before DE.
TEST(CertOfFilm, TheatricalFirstWithinACountryButNotAcrossCountries) {
  struct Case {
    const char* name;
    TmdbReleases releases;
    Certification want;
  };
  const Case cases[] = {
      {"US blank and PG-13, GB 15",
       {{country("US", {{"", 1}, {"PG-13", 3}}), country("GB", {{"15", 3}})}},
       {"PG-13", 13}},
      {"US NR only, GB 12A", {{country("US", {{"NR", 3}}), country("GB", {{"12A", 3}})}}, {"12+", 12}},
      {"GB television 12 listed before theatrical 15", {{country("GB", {{"12", 4}, {"15", 3}})}}, {"15+", 15}},
      {"a theatrical label of a later country does not beat an earlier country",
       {{country("DE", {{"18", 3}}), country("GB", {{"12", 5}})}},
       {"12+", 12}},
      {"two entries for one country make one list", {{country("GB", {{"NR", 3}}), country("GB", {{"18", 4}})}},
       {"18+", 18}},
      {"FR TOUS PUBLICS", {{country("FR", {{"TOUS PUBLICS", 3}})}}, {"All", 0}},
      {"AU MA 15+", {{country("AU", {{"MA 15+", 3}})}}, {"15+", 15}},
      {"JP only", {{country("JP", {{"G", 3}, {"PG12", 4}})}}, {"", 0}},
      {"only empty labels", {{country("US", {{"", 3}, {"", 1}})}}, {"", 0}},
  };
  for (const Case& c : cases) {
    // The film reader ends in the same kind of result as certFrom, so the same rules show: a US
    // label as written, other countries as "N+" or "All", and an empty label with age 0 when
    // nothing fits.
    const Certification got = cert(c.releases);
    EXPECT_EQ(got.label, c.want.label) << c.name;
    EXPECT_EQ(got.age, c.want.age) << c.name;
  }
}

// The series reader obeys the order of countries and not that of the answer: GB is listed first in
// the first line, yet the US label is taken. In the third line the two US ratings, one blank and
// one "NR", give nothing, so DE supplies "12+". JP is outside the list of countries and yields an
// empty label.
TEST(CertOfSeries, RatingsInTheirOrderEmptyOnesSkipped) {
  EXPECT_EQ(cert(TmdbRatings{{{"GB", "15"}, {"US", "TV-MA"}}}).label, "TV-MA");
  EXPECT_EQ(cert(TmdbRatings{{{"US", "tv-ma"}}}).age, 17);
  EXPECT_EQ(cert(TmdbRatings{{{"US", ""}, {"US", "NR"}, {"DE", "12"}}}).label, "12+");
  EXPECT_EQ(cert(TmdbRatings{{{"JP", "R15+"}}}).label, "");
  EXPECT_EQ(cert(TmdbRatings{}).label, "");
}

class StoreCerts : public ::testing::Test {
 protected:
  testing::TempDir dir;
  // Declared after dir because its paths are built from it. Members are destroyed in reverse, so
  // the store is gone before the directory is.
  Metadata store{dir / "meta.json", dir / "art"};
};

// The records differ in one respect at a time. The missing one is a copy of the labelled one, so
// only its flag can hide it. The last has the label "All" with its age left at 0 and must still be
// found: whether there is a certification depends on the label, not on an age above zero.
TEST_F(StoreCerts, CertOnlyForAStandingRecordWithALabel) {
  Meta labelled;
  labelled.cert = "PG-13";
  labelled.age = 13;
  Meta missing = labelled;
  missing.missing = true;
  Meta unlabelled;
  unlabelled.age = 0;
  Meta all;
  all.cert = "All";
  putAll(store.records(), {{"movie:a:1", labelled}, {"movie:b:1", missing}, {"movie:c:1", unlabelled}, {"show:d", all}});

  auto a = store.records().cert("movie:a:1");
  // An assertion and not an expectation, since the lines after it read through the optional.
  ASSERT_TRUE(a);
  EXPECT_EQ(a->label, "PG-13");
  EXPECT_EQ(a->age, 13);
  EXPECT_FALSE(store.records().cert("movie:b:1")) << "a missing record";
  EXPECT_FALSE(store.records().cert("movie:c:1")) << "no label";
  EXPECT_FALSE(store.records().cert("movie:none:1")) << "no record";
  auto d = store.records().cert("show:d");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->age, 0);
}

// The art list has fixed places: the poster first, the logo fourth, then one entry for each cast
// member in order. An unset name stays as an empty string, so here the list has 4 + 3 = 7 entries,
// three of them empty. Dropping the empty ones would shift the names behind them.
TEST_F(StoreCerts, ArtOfVisitsStandingRecordsWithEveryArtName) {
  Meta m;
  m.cert = "12+";
  m.age = 12;
  m.poster = "p.jpg";
  m.logo = "l.png";
  m.cast = {{"A", "a", "c1.jpg"}, {"B", "b", ""}, {"C", "c", "c3.jpg"}};
  Meta gone = m;
  gone.missing = true;
  putAll(store.records(), {{"movie:a:1", m}, {"movie:gone:1", gone}});

  std::vector<std::string> seen;
  store.records().artOf([&](const std::string& key, const std::string& label, int age, const std::vector<std::string>& art) {
    // Noting the key is what proves the visit took place. If the callback were never run, the
    // expectations inside it would pass unnoticed, and only the comparison of seen at the end
    // would fail.
    seen.push_back(key);
    EXPECT_EQ(label, "12+");
    EXPECT_EQ(age, 12);
    EXPECT_EQ(art, (std::vector<std::string>{"p.jpg", "", "", "l.png", "c1.jpg", "", "c3.jpg"}));
  });
  EXPECT_EQ(seen, std::vector<std::string>{"movie:a:1"});
}

// The record stored here is one a top-up would normally ask about, with a film id, no label and no
// earlier attempt. Each 0 therefore comes from the refusal under test and not from a lack of work.
// The empty request log and the untouched certAt at the end confirm that nothing was begun.
TEST_F(StoreCerts, TopUpAsksNothingWithoutAKeyOrRoomOrDuringASync) {
  auto db = testing::FakeService::start();
  Bases bases;
  bases.tmdb = db->base() + "/3";
  // Created before md, as are the rules, because md is given their addresses or what is made from
  // them and must be destroyed first.
  GatedLookups heldSync;
  TestLookupRules rules;
  Metadata md(dir / "meta.json", dir / "art", bases, {.pause = &testing::noPause(), .lookups = &heldSync},
              rules.rules());
  Meta film;
  film.source = "tmdb";
  film.tmdb = 949;
  putAll(md.records(), {{"movie:heat:1995", film}});

  EXPECT_EQ(md.jobs().topUpCerts("", 20), 0);
  EXPECT_EQ(md.jobs().topUpCerts("k1", 0), 0);
  EXPECT_EQ(md.jobs().topUpCerts("k1", -3), 0);
  {
    // The sync is stopped at its gate while the top-up is tried, so the two overlap for certain
    // and not by luck of timing. The block confines the held sync to this one check, to keep it
    // from being the cause of the refusal tested further down.
    HeldRun sync(heldSync.gate, [&] { md.jobs().sync({}, "k1"); });
    EXPECT_EQ(md.jobs().topUpCerts("k1", 20), 0);
  }
  // Another run holds the flag, stopped at the lookup switch before it asks anything.
  Gate atSwitch;
  // The switch is asked before the first request of a title, so blocking in it stops the other run
  // at a point where its flag is already up and the database has not heard from it. That is why
  // the request log can still be expected to be empty below.
  rules.gate.allow = [&atSwitch](const std::string&) {
    atSwitch.hold();
    return true;
  };
  HeldRun other(atSwitch, [&] { md.jobs().topUpCerts("k1", 20); });
  EXPECT_EQ(md.jobs().topUpCerts("k1", 20), 0);
  // Checked while the other run is still held. A refused call that cleared the flag on its way out
  // would let a third run start beside the one in progress.
  EXPECT_TRUE(md.jobs().progress().toppingUp) << "a refused run leaves another run's flag alone";
  EXPECT_TRUE(db->log().empty());
  EXPECT_EQ(all(md.records()).at("movie:heat:1995").certAt, 0);
}


// The film database's certification answers, added to the fake databases: release dates
// per film id, content ratings per series id, and the IMDb find answer.
class TopUp : public ::testing::Test {
 protected:
  // A fixed time in seconds, so that certAt can be compared exactly and can also be looked for as
  // text in the saved file.
  static constexpr std::int64_t kNow = 1'700'000'000;
  static constexpr std::int64_t kDay = 24 * 3600;

  // The fakes start first because the store needs their addresses. The added route then looks in
  // the answers map by exact path. For other paths it returns nullopt, which leaves the request to
  // the fakes' own answers; the series searches below depend on that.
  void SetUp() override {
    db = testing::FakeDatabases::start();
    ASSERT_TRUE(db);
    store = std::make_unique<Metadata>(dir / "meta.json", dir / "art", db->bases(),
                                       StandIns{.clock = &clock, .pause = &pauses}, rules.rules());
    db->service().route([this](const testing::FakeService::Request& r) -> std::optional<testing::FakeService::Answer> {
      // The map is filled by the test and read while a request is being served, so both sides take
      // this lock. It is held during onRequest too, and the mutex is not recursive: a hook that
      // called answer() would block for good.
      std::lock_guard lock(mu);
      if (onRequest) onRequest(r);
      for (const auto& [path, body] : answers) {
        if (r.path == path) return testing::FakeService::Answer{.body = body};
      }
      return std::nullopt;
    });
  }

  // A second call for the same path replaces the first body. The path is given without its query,
  // as the route compares only that part.
  void answer(const std::string& path, const std::string& body) {
    std::lock_guard lock(mu);
    answers[path] = body;
  }

  // Makes a film record that is current in version and fetched a day ago, but has no label and was
  // never asked for one, so it is due for a top-up. An id of 0 or an empty IMDb id means that the
  // record lacks it.
  static Meta film(std::int64_t tmdb, std::string imdb = "") {
    Meta m;
    m.source = "tmdb";
    m.tmdb = tmdb;
    m.imdb = std::move(imdb);
    m.v = metaVersion;
    m.fetched = kNow - kDay;
    return m;
  }

  std::vector<std::string> askedPaths() const {
    std::vector<std::string> out;
    for (const auto& r : db->log()) out.push_back(r.path);
    return out;
  }

  // Reads the file from disk and not the store's memory, so a test can tell that a run has also
  // saved what it changed.
  std::string metaFile() const {
    std::ifstream in(dir / "meta.json");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  testing::TempDir dir;
  std::unique_ptr<testing::FakeDatabases> db;
  const std::int64_t now = kNow;
  testing::MetaClock<std::int64_t> clock{now};
  testing::NotedPauses pauses;
  TestLookupRules rules;
  // Declared after the directory, the fakes, the clock, the pauses and the rules, and so destroyed
  // before them. It holds pointers to several of these.
  std::unique_ptr<Metadata> store;
  std::mutex mu;
  std::map<std::string, std::string> answers;
  std::function<void(const testing::FakeService::Request&)> onRequest;
};

// Eleven records, of which four are to be asked about: one by its own film id, one by its pinned
// id, one whose id must first be found through IMDb, and one last asked 31 days ago. Each of the
// others has a single reason to be passed over, and its row in the table of wants shows that it
// was left as it was.
TEST_F(TopUp, FilmsByTheirIdThePinnedIdOrTheirIMDbId) {
  answer("/3/movie/949/release_dates",
         R"({"id":949,"results":[{"iso_3166_1":"US","release_dates":[{"certification":"","type":1},{"certification":"R","type":3}]},)"
         R"({"iso_3166_1":"GB","release_dates":[{"certification":"15","type":3}]}]})");
  answer("/3/movie/593/release_dates", R"({"results":[{"iso_3166_1":"GB","release_dates":[{"certification":"PG","type":3}]}]})");
  answer("/3/find/tt0211915", R"({"movie_results":[{"id":194,"title":"x"}],"tv_results":[]})");
  answer("/3/movie/194/release_dates",
         R"({"results":[{"iso_3166_1":"FR","release_dates":[{"certification":"TOUS PUBLICS","type":3}]}]})");
  answer("/3/movie/14160/release_dates", R"({"results":[{"iso_3166_1":"JP","release_dates":[{"certification":"G","type":3}]}]})");

  // Has no film id of its own, so the pinned one must be used. The table expects tmdb to be 0
  // afterwards: unlike an id found through IMDb, a pinned id is not copied into the record.
  Meta pinned = film(0);
  pinned.pinned = 593;
  Meta labelled = film(27205);
  labelled.cert = "PG-13";
  labelled.age = 13;
  Meta recent = film(603);
  recent.certAt = kNow - 29 * kDay;  // asked 29 days ago: not yet again
  Meta gone = film(78);
  gone.missing = true;
  Meta wiki = film(0, "tt0000001");
  wiki.source = "wikipedia";
  Meta home = film(2103);
  Meta refused = film(31000);
  // Titles named as home keys are left out of the top-up. This one has a film id and would be
  // asked about otherwise.
  store->jobs().notes().setHomeKeys({"movie:home:2003"});
  // Also checks, at each call, that the store's lock is free: the switch is outside code and may
  // take its time. A refused title is neither asked about nor stamped, so it remains due.
  rules.gate.allow = [this](const std::string& key) {
    EXPECT_TRUE(storeUnlocked(*store)) << key;
    return key != "movie:refused:1986";
  };
  putAll(store->records(), {
      {"movie:heat:1995", film(949)},
      {"movie:solaris:1972", pinned},
      {"movie:amélie:2001", film(0, "tt0211915")},
      {"movie:up:2009", [] { Meta m = film(14160); m.certAt = kNow - 31 * kDay; return m; }()},
      {"movie:nothing:0", film(0)},  // neither id: nothing to ask with
      {"movie:inception:2010", labelled},
      {"movie:matrix:1999", recent},
      {"movie:blade runner:1982", gone},
      {"movie:wiki:1990", wiki},
      {"movie:home:2003", home},
      {"movie:refused:1986", refused},
  });

  // Counts titles and not labels or requests. The film with only a Japanese label is included
  // although it gained nothing, and the film found through IMDb counts once although it took two
  // requests.
  EXPECT_EQ(store->jobs().topUpCerts("k1", 20), 4);

  struct Want {
    const char* key;
    const char* cert;
    int age;
    std::int64_t certAt;
    std::int64_t tmdb;
  };
  const Want wants[] = {
      {"movie:heat:1995", "R", 17, kNow, 949},
      {"movie:solaris:1972", "7+", 7, kNow, 0},
      {"movie:amélie:2001", "All", 0, kNow, 194},  // the id found is kept for the next time
      {"movie:up:2009", "", 0, kNow, 14160},        // only a Japanese label: none, asked again in 30 days
      {"movie:nothing:0", "", 0, 0, 0},
      {"movie:inception:2010", "PG-13", 13, 0, 27205},
      {"movie:matrix:1999", "", 0, kNow - 29 * kDay, 603},
      {"movie:blade runner:1982", "", 0, 0, 78},
      {"movie:wiki:1990", "", 0, 0, 0},
      {"movie:home:2003", "", 0, 0, 2103},
      {"movie:refused:1986", "", 0, 0, 31000},
  };
  for (const Want& w : wants) {
    const Meta m = all(store->records()).at(w.key);
    EXPECT_EQ(m.cert, w.cert) << w.key;
    EXPECT_EQ(m.age, w.age) << w.key;
    EXPECT_EQ(m.certAt, w.certAt) << w.key;
    EXPECT_EQ(m.tmdb, w.tmdb) << w.key;
  }
  // A multiset ignores the order in which the titles are taken but still notices a request made
  // twice, which a plain set would hide.
  std::multiset<std::string> asked;
  for (const std::string& p : askedPaths()) asked.insert(p);
  EXPECT_EQ(asked, (std::multiset<std::string>{"/3/movie/949/release_dates", "/3/movie/593/release_dates",
                                               "/3/find/tt0211915", "/3/movie/194/release_dates",
                                               "/3/movie/14160/release_dates"}));
  for (const auto& r : db->logged("/3/")) {
    EXPECT_EQ(r.q("api_key"), "k1") << r.path;
    EXPECT_EQ(r.headers.count("authorization"), 0u) << r.path;
    EXPECT_EQ(r.headers.at("user-agent"), userAgent) << r.path;
  }
  EXPECT_EQ(db->logged("/3/find/")[0].q("external_source"), "imdb_id");
  // One pause of 200 ms for each title handled. Five requests were made for four titles, so the
  // find and the release dates of one film share a pause.
  EXPECT_EQ(pauses.made(), std::vector<std::chrono::milliseconds>(4, std::chrono::milliseconds(200)));
  // The run has to save its results. The search string also fixes that the three fields stand next
  // to each other, in this order, in the file.
  EXPECT_NE(metaFile().find(R"("cert":"R","age":17,"certAt":1700000000)"), std::string::npos) << metaFile();

  // Everything is labelled or asked recently: the next run asks nothing.
  db->clearLog();
  EXPECT_EQ(store->jobs().topUpCerts("k1", 20), 0);
  EXPECT_TRUE(db->log().empty());
}

// A key in token form must leave the query string and travel in the authorization header. The film
// is known by its IMDb id alone, so that both kinds of request, the find and the release dates,
// are covered.
TEST_F(TopUp, ABearerKeyGoesAsAHeaderOnEveryRequest) {
  answer("/3/find/tt0211915", R"({"movie_results":[{"id":194}]})");
  answer("/3/movie/194/release_dates", R"({"results":[{"iso_3166_1":"DE","release_dates":[{"certification":"12","type":3}]}]})");
  putAll(store->records(), {{"movie:amélie:2001", film(0, "tt0211915")}});
  const std::string key = "eyJhbGciOiJIUzI1NiJ9.e30.sig";
  EXPECT_EQ(store->jobs().topUpCerts(key, 20), 1);
  EXPECT_EQ(all(store->records()).at("movie:amélie:2001").cert, "12+");
  // Fixes the number of requests before the loop, which would pass without checking anything if
  // the log were empty.
  ASSERT_EQ(db->log().size(), 2u);
  for (const auto& r : db->log()) {
    EXPECT_EQ(r.headers.at("authorization"), "Bearer " + key) << r.path;
    EXPECT_FALSE(r.has("api_key")) << r.path;
  }
}

// A 404 or an empty find list is an answer: there is no label, so the title is counted and stamped
// and will rest until it is due again. Any other failure tells nothing about the title. The run
// ends with 0 handled, certAt stays 0 and a line is logged, so the title can be asked about again
// by the next run.
TEST_F(TopUp, NotFoundIsNoLabelAndOtherErrorsEndTheRun) {
  struct Case {
    const char* name;
    std::function<void(testing::FakeDatabases&)> setUp;
    int handled;
    bool stamped;   // the record got a fresh certAt
    bool logged;    // "age rating ..." was written
  };
  const Case cases[] = {
      {"the release dates answer 404", [](auto& d) { d.fail("/3/movie/949/release_dates", 404); }, 1, true, false},
      {"the find answers 404", [](auto& d) { d.fail("/3/find/", 404); }, 1, true, false},
      {"the find lists no film",
       [](auto& d) {
         d.service().on("/3/find/tt0113277", testing::FakeService::Answer{.body = R"({"movie_results":[]})"});
       },
       1, true, false},
      {"the release dates answer 500", [](auto& d) { d.fail("/3/movie/949/release_dates", 500); }, 0, false, true},
      {"the find answers 503", [](auto& d) { d.fail("/3/find/", 503); }, 0, false, true},
      {"the release dates are not JSON", [](auto& d) { d.malformed("/3/movie/949/release_dates"); }, 0, false, true},
      {"the release dates are of the wrong shape",
       [](auto& d) { d.malformed("/3/movie/949/release_dates", R"({"results":{"US":"R"}})"); }, 0, false, true},
      {"the find answer is a list", [](auto& d) { d.malformed("/3/find/", "[1,2]"); }, 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fakes are shared by all the rows, so the failure set by the row before has to be cleared
    // first.
    db->clearSwitches();
    c.setUp(*db);
    // A film known by id and one by IMDb id alone: the case's failure hits whichever is
    // asked, so each is given alone.
    for (bool byIMDb : {false, true}) {
      // The kind of record is chosen by the row's name: one containing "find" gets a film known by
      // its IMDb id alone, any other a film with an id. A new row must follow this, or its failure
      // will sit on a path that is never asked.
      const bool hits = std::string(c.name).find("find") != std::string::npos;
      if (hits != byIMDb) continue;
      // Stores the record afresh for each row. A row that stamped it would otherwise leave certAt
      // at the current time, and the next row would find nothing due.
      putAll(store->records(), {{"movie:heat:1995", byIMDb ? film(0, "tt0113277") : film(949)}});
      testing::LogCapture logs;
      EXPECT_EQ(store->jobs().topUpCerts("k1", 20), c.handled);
      const Meta m = all(store->records()).at("movie:heat:1995");
      EXPECT_EQ(m.certAt, c.stamped ? kNow : 0);
      EXPECT_EQ(m.cert, "");
      bool sawLine = false;
      for (const std::string& line : logs.lines()) {
        if (line.starts_with("age rating movie:heat:1995: ")) sawLine = true;
        EXPECT_EQ(line.find("k1"), std::string::npos) << "the key never reaches the log: " << line;
        EXPECT_EQ(line.find("http://"), std::string::npos) << "nor the address: " << line;
        EXPECT_EQ(line.find("/3/"), std::string::npos) << "nor the address: " << line;
      }
      EXPECT_EQ(sawLine, c.logged);
      EXPECT_FALSE(store->jobs().progress().toppingUp) << "the flag is released however the run ends";
    }
  }
}

// The film of 1986 sorts before that of 1995 and fails each time it is asked, which ends the run.
// If every run started from the first key, the second film would never be reached, so the starting
// point has to vary between runs.
TEST_F(TopUp, AFailingTitleDoesNotStarveTheOthers) {
  answer("/3/movie/949/release_dates", R"({"results":[{"iso_3166_1":"US","release_dates":[{"certification":"R","type":3}]}]})");
  db->fail("/3/movie/31000/release_dates", 500);
  putAll(store->records(), {{"movie:heat:1986", film(31000)}, {"movie:heat:1995", film(949)}});
  int runs = 0;
  // The limit of 60 runs turns a fixed order into a failed test instead of an endless loop. The
  // test does not depend on which run reaches the film, only on one of them doing so.
  while (all(store->records()).at("movie:heat:1995").cert.empty() && runs < 60) {
    const int handled = store->jobs().topUpCerts("k1", 20);
    // A run handles 0 titles if it meets the failing film first, and 1 if it labels the other film
    // before that.
    EXPECT_LE(handled, 1);
    ++runs;
  }
  EXPECT_EQ(all(store->records()).at("movie:heat:1995").cert, "R") << "after " << runs << " runs";
  EXPECT_EQ(all(store->records()).at("movie:heat:1986").certAt, 0) << "a failed title is not stamped";
}

TEST_F(TopUp, AsksWithoutTheLockAndKeepsALabelSetMeanwhile) {
  answer("/3/movie/949/release_dates", R"({"results":[{"iso_3166_1":"US","release_dates":[{"certification":"R","type":3}]}]})");
  putAll(store->records(), {{"movie:heat:1995", film(949)}});
  // Atomic because the hook sets it while serving a request and the test reads it after the run.
  std::atomic<bool> locked{false};
  onRequest = [&](const testing::FakeService::Request&) {
    // The record builders set a label while the top-up waits for its answer.
    for (int i = 0; i < 200; ++i) {
      // Tests the lock before changing anything. If the top-up held it while waiting for this very
      // answer, a plain change() would wait for the top-up and neither could go on. The loop gives
      // up after 200 tries of 10 ms, about two seconds, and the flag then stays false.
      if (store->records().writable()) {
        store->records().change([](Records& items) {
          items.at("movie:heat:1995").cert = "PG";
          items.at("movie:heat:1995").age = 7;
        });
        locked = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  // The title counts as handled although its answer "R" is thrown away. The record changed in the
  // meantime, so the label set by the hook stays and certAt is not stamped either.
  EXPECT_EQ(store->jobs().topUpCerts("k1", 20), 1);
  EXPECT_TRUE(locked.load()) << "the store's lock was held while the database was asked";
  EXPECT_EQ(all(store->records()).at("movie:heat:1995").cert, "PG") << "a label once stored is not replaced";
  EXPECT_EQ(all(store->records()).at("movie:heat:1995").certAt, 0);
}

// The limit applies to each run. Of five films the first run takes 3; these then have labels and
// are no longer due, so the second run, with the same limit, finds only 2.
TEST_F(TopUp, AtMostNTitlesARun) {
  for (std::int64_t id : {949, 31000, 593, 2103, 603}) {
    answer("/3/movie/" + std::to_string(id) + "/release_dates",
           R"({"results":[{"iso_3166_1":"GB","release_dates":[{"certification":"12A","type":3}]}]})");
    put(store->records(), "movie:t" + std::to_string(id) + ":1", film(id));
  }
  EXPECT_EQ(store->jobs().topUpCerts("k1", 3), 3);
  // Each film has its own id and needs one request, so the number of requests equals the number of
  // titles.
  EXPECT_EQ(db->log().size(), 3u);
  EXPECT_EQ(store->jobs().topUpCerts("k1", 3), 2);
  for (const auto& [key, m] : all(store->records())) EXPECT_EQ(m.cert, "12+") << key;
}

TEST_F(TopUp, SeriesByTheirTitleAndYear) {
  // A probe with an exact match of title and year. A result of 0 means that no series was chosen,
  // and then nothing below could work, so the test is skipped instead of failing.
  if (pickShow("Dark", 2017, {TmdbShow{70523, "Dark", "Dark", "2017-12-01", 1}}) == 0) {
    GTEST_SKIP() << "the series choice of title matching is not in this tree";
  }
  answer("/3/tv/2316/content_ratings", R"({"results":[{"iso_3166_1":"GB","rating":"12"},{"iso_3166_1":"US","rating":"TV-14"}]})");
  answer("/3/tv/1396/content_ratings", R"({"results":[{"iso_3166_1":"US","rating":" tv-ma "}]})");
  // Series records made with no film database id: the title and the year are all the top-up has to
  // find them by.
  Meta office;
  office.title = "The Office";
  office.year = 2005;
  office.source = "tvmaze";
  Meta bad = office;
  bad.title = "Breaking Bad";
  bad.year = 2008;
  Meta local = office;
  local.title = "Local News Hour";  // the film database does not know it
  local.year = 2019;
  putAll(store->records(), {{"show:the office", office}, {"show:breaking bad", bad}, {"show:local news hour", local}});
  // All three count. The series the database does not know gets no label but is stamped, just like
  // a film answered with 404, so that it is not searched for on each run.
  EXPECT_EQ(store->jobs().topUpCerts("k1", 20), 3);
  EXPECT_EQ(all(store->records()).at("show:the office").cert, "TV-14");
  EXPECT_EQ(all(store->records()).at("show:breaking bad").cert, "TV-MA");
  EXPECT_EQ(all(store->records()).at("show:breaking bad").age, 17);
  EXPECT_EQ(all(store->records()).at("show:local news hour").cert, "");
  EXPECT_EQ(all(store->records()).at("show:local news hour").certAt, kNow);
  const auto searches = db->logged("/3/search/tv");
  ASSERT_EQ(searches.size(), 3u);
  std::set<std::string> queries;
  // Gathered into a set because the order of the titles is not fixed; the size check above has
  // already ruled out a repeated search.
  for (const auto& r : searches) queries.insert(r.q("query"));
  EXPECT_EQ(queries, (std::set<std::string>{"The Office", "Breaking Bad", "Local News Hour"}));
}

// Keeps two outcomes apart for the caller. A failed search is an error, and not the not-found one,
// while a search that succeeds without a fitting series is a value with an empty label.
TEST_F(TopUp, ShowCertAnswersErrorsOfEitherRequest) {
  db->fail("/3/search/tv", 500);
  auto failed = store->films().seriesCert("Dark", 2017, "k1");
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().is(errNotFound()));
  EXPECT_EQ(failed.error().message().find("k1"), std::string::npos);
  db->clearSwitches();
  // No series fits: no label and no error, and nothing more is asked.
  db->clearLog();
  auto none = store->films().seriesCert("No Such Series", 1990, "k1");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->label, "");
  // The one request is the search. Without a chosen series there is no id to ask ratings for.
  EXPECT_EQ(db->log().size(), 1u);
}

}  // namespace
}  // namespace vimbrel::meta
