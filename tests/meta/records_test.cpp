// Film and series records built from the fake databases.
#include <gtest/gtest.h>

#include <set>

#include "meta/metadata.h"
#include "meta/text.h"
#include "support/fake_databases.h"
#include "support/meta_timing.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace vimbrel::meta {
namespace {

using testing::FakeDatabases;
using testing::LogCapture;
using testing::TempDir;

// Builds film and series records through Metadata against fake databases and checks their fields,
// the requests made, the pictures kept, and the errors and log lines. The fixture gives each test
// its own fake server, folder and a clock started from this time. A test steers the fake with
// fail, slow or malformed, asks for a record by film id or by series address, and reads the
// requests back with logged. Switches stay on until clearSwitches, so a test with several steps
// clears them in between.
constexpr std::int64_t kNow = 1'800'000'000;

// Whether the title matching this test leans on is built (its stand-ins choose nothing).
bool matchingBuilt() { return pickShow("The Office", 2005, {{2316, "The Office", "The Office", "2005-03-24", 1}}) != 0; }

class Records : public ::testing::Test {
 protected:
  void SetUp() override {
    db = FakeDatabases::start();
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs with a null db or
    // store.
    ASSERT_TRUE(db);
    store = std::make_unique<Metadata>("", dir.path(), db->bases(), StandIns{.clock = &clock});
  }
  // The path brings its own leading slash: image("w780", "/p949.jpg") names the picture at the
  // image base plus "/w780/p949.jpg". The expected name is worked out from the fake's address
  // because that address is known only once it runs.
  std::string image(const std::string& size, const std::string& path) const {
    return artName(db->bases().tmdbImage + "/" + size + path);
  }
  std::string tvImage(const std::string& name) const { return artName(db->tvPicture(name)); }

  // Members are destroyed in reverse order, so the store goes first, before the clock it was given
  // a pointer to, the folder it writes into and the server it asks. Keep store last when adding
  // members.
  std::unique_ptr<FakeDatabases> db;
  TempDir dir;
  // Has to stay above clock, which is initialised from it: members are initialised in the order
  // they are declared.
  const std::int64_t now = kNow;
  testing::MetaClock<std::int64_t> clock{now};
  std::unique_ptr<Metadata> store;
};

TEST_F(Records, AFilmRecordFromItsDetails) {
  auto got = store->films().film(949, "k1");
  ASSERT_TRUE(got) << got.error().message();
  const Meta& m = *got;
  EXPECT_EQ(m.title, "Heat");
  EXPECT_EQ(m.overview, "The story of Heat.");
  EXPECT_EQ(m.year, 1995);
  EXPECT_EQ(m.released, "1995-12-15");
  EXPECT_EQ(m.genres, (std::vector<std::string>{"Drama", "Crime"}));
  EXPECT_EQ(m.rating, 7.5);
  EXPECT_EQ(m.source, "tmdb");
  EXPECT_EQ(m.imdb, "tt0113277");
  EXPECT_EQ(m.tmdb, 949);
  EXPECT_EQ(m.certAt, kNow);  // whatever the certification rule found
  EXPECT_EQ(m.poster, image("w780", "/p949.jpg"));
  EXPECT_EQ(m.backdrop, image("w1280", "/b949.jpg"));
  EXPECT_EQ(m.card, image("w780", "/c949a.jpg"));   // the first of two equal English votes
  EXPECT_EQ(m.logo, image("w500", "/l949.png"));    // the PNG, not the better-rated SVG
  EXPECT_EQ(m.trailer, "trailer949");               // the official trailer beats the teaser and the fan cut
  EXPECT_EQ(m.collection, "");
  EXPECT_EQ(m.directors, (std::vector<std::string>{"Director of Heat"}));
  ASSERT_EQ(m.cast.size(), 10u);  // of 25
  EXPECT_EQ(m.cast[0].name, "Actor 1 of Heat");
  EXPECT_EQ(m.cast[0].role, "Role 1");
  EXPECT_EQ(m.cast[0].photo, image("w185", "/a949x1.jpg"));
  EXPECT_EQ(m.cast[1].photo, "");  // no profile picture
  EXPECT_EQ(m.cast[9].name, "Actor 10 of Heat");
  EXPECT_FALSE(m.missing);
  EXPECT_EQ(m.v, 0);  // the sync stamps it

  // Heat belongs to no collection, so a second film is needed to see a collection's name come
  // through.
  auto matrix = store->films().film(603, "k1");
  ASSERT_TRUE(matrix);
  EXPECT_EQ(matrix->collection, "The Matrix Collection");
  auto untitled = store->films().film(500000, "k1");
  ASSERT_TRUE(untitled);
  EXPECT_EQ(untitled->year, 0);  // no release date
  EXPECT_TRUE(untitled->cast.empty());
}

TEST_F(Records, TheFilmRequestCarriesEverythingInOneAndTheKeyInItsForm) {
  struct Case {
    std::string key;
    bool bearer;
  } cases[] = {{"k1", false}, {"eyJtoken", true}};
  for (const Case& c : cases) {
    // Without this the second round would also count the first round's request, and the size check
    // below would see two.
    db->clearLog();
    ASSERT_TRUE(store->films().film(949, c.key));
    auto asked = db->logged("/3/movie/949");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].q("append_to_response"), "videos,credits,images,release_dates");
    EXPECT_EQ(asked[0].q("include_image_language"), "en,null");
    EXPECT_EQ(asked[0].headers["user-agent"], userAgent);
    if (c.bearer) {
      EXPECT_EQ(asked[0].headers["authorization"], "Bearer eyJtoken");
      EXPECT_FALSE(asked[0].has("api_key"));
    } else {
      EXPECT_EQ(asked[0].q("api_key"), "k1");
      EXPECT_EQ(asked[0].headers.count("authorization"), 0u);
    }
    // Pictures carry no key in either form.
    for (const auto& r : db->logged("/t/p/")) {
      EXPECT_TRUE(r.query.empty());
      EXPECT_EQ(r.headers.count("authorization"), 0u);
    }
  }
}

TEST_F(Records, EachPictureIsFetchedAndKeptOnce) {
  ASSERT_TRUE(store->films().film(949, "k1"));
  std::size_t pictures = db->logged("/t/p/").size();
  // poster, backdrop, card, logo and the five cast members with photos.
  EXPECT_EQ(pictures, 9u);
  EXPECT_EQ(dir.names().size(), 9u);
  // Picture names depend only on their addresses, so building the record again leads to the same
  // nine names, finds the files in the folder and requests none of them.
  ASSERT_TRUE(store->films().film(949, "k1"));
  EXPECT_EQ(db->logged("/t/p/").size(), pictures);  // all there already
  EXPECT_EQ(dir.names().size(), 9u);
}

TEST_F(Records, FilmFailuresNotFoundAndOthers) {
  auto unknown = store->films().film(123456, "k1");
  ASSERT_FALSE(unknown);
  // Callers can tell a film the database does not have from one that could not be fetched: only
  // the first is errNotFound, and a 500 must not pass for it.
  EXPECT_TRUE(unknown.error().is(errNotFound()));

  db->fail("/3/movie/949", 500);
  auto failed = store->films().film(949, "k1");
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().is(errNotFound()));
  // The text is the host without its port, then the status line. The path and the query, where a
  // short key travels, stay out.
  EXPECT_EQ(failed.error().message(), "127.0.0.1: 500 Internal Server Error");
}

TEST_F(Records, BadFilmAnswersFailWholeOrReadAsEmpty) {
  // A member of the wrong type or a cut body fails the whole record, while null reads as empty.
  // The last case has valid JSON with paths that would change the address once joined to the image
  // base, and only those pictures are dropped.
  struct Case {
    const char* name;
    std::string body;
    bool ok;
  } cases[] = {
      {"cut short", R"({"title":"Heat","genres":[)", false},
      {"genres as a text", R"({"title":"Heat","genres":"Drama"})", false},
      {"title as a number", R"({"title":5})", false},
      {"rating as a text", R"({"title":"x","vote_average":"high"})", false},
      {"a list, not an object", R"([1,2,3])", false},
      {"nulls everywhere",
       R"({"title":null,"overview":null,"release_date":null,"genres":null,"videos":{"results":null},
           "images":null,"belongs_to_collection":null,"credits":{"cast":[null],"crew":null},"poster_path":null})",
       true},
      {"invalid UTF-8", "{\"title\":\"Caf\xe9\",\"overview\":\"\xff\xfe\"}", true},
      {"paths that leave the image server",
       R"({"title":"x","poster_path":"/../../etc/passwd.jpg","backdrop_path":"@evil.example/x.jpg",
           "credits":{"cast":[{"name":"a","profile_path":"/a b.jpg"}]}})",
       true},
  };
  for (const Case& c : cases) {
    db->clearSwitches();
    db->malformed("/3/movie/949", c.body);
    auto got = store->films().film(949, "k1");
    EXPECT_EQ(got.has_value(), c.ok) << c.name;
    if (!got) {
      EXPECT_FALSE(got.error().is(errNotFound())) << c.name;
    } else {
      // Holds for each accepted body: two of them offer no usable picture path at all, and the
      // third has its paths refused without the record failing.
      EXPECT_TRUE(got->poster.empty() && got->backdrop.empty()) << c.name;
    }
  }
  db->clearSwitches();
  db->malformed("/3/movie/949", "{\"title\":\"Caf\xe9\"}");
  auto utf8 = store->films().film(949, "k1");
  ASSERT_TRUE(utf8);
  // The byte E9 would open a three-byte UTF-8 sequence, but a quote follows. It becomes one
  // replacement character, and the quote must still end the text.
  EXPECT_EQ(utf8->title, "Caf\uFFFD");
  EXPECT_TRUE(db->logged("/t/p/").empty());
}

TEST_F(Records, HugeListsAreCut) {
  std::string cast, genres;
  // The comma goes before each entry except the first, which keeps the lists valid JSON. The body
  // comes to roughly 840 KB, so this is about the number of entries and not about an answer too
  // long to read.
  for (int i = 0; i < 20000; ++i) {
    cast += std::string(i ? "," : "") + R"({"name":"n","character":"c"})";
    genres += std::string(i ? "," : "") + R"({"name":"g"})";
  }
  db->malformed("/3/movie/949", R"({"title":"x","genres":[)" + genres + R"(],"credits":{"cast":[)" + cast + "]}}");
  auto got = store->films().film(949, "k1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->cast.size(), 10u);
  EXPECT_LE(got->genres.size(), 20u);
}

TEST_F(Records, ASeriesRecordWithItsSpecialsAndTheFilmDatabasesExtras) {
  // The backdrop, card, logo and trailer expected below come from film database entry 2316, which
  // is reached only if pickShow chooses it from the search results.
  if (!matchingBuilt()) GTEST_SKIP() << "needs the title matching's pickShow";
  // %5B%5D is "[]" percent-encoded. The two embed values ask for the episodes and the cast in the
  // same answer as the show.
  auto got = store->matcher().seriesAt(db->bases().tvmaze + "/shows/526?embed%5B%5D=episodes&embed%5B%5D=cast", "k1");
  ASSERT_TRUE(got) << got.error().message();
  const Meta& m = *got;
  EXPECT_EQ(m.title, "The Office");
  EXPECT_EQ(m.overview, "The story of The Office & friends.");
  EXPECT_EQ(m.year, 2005);
  EXPECT_EQ(m.released, "2005-03-24");
  EXPECT_EQ(m.source, "tvmaze");
  EXPECT_EQ(m.imdb, "tt0386676");
  EXPECT_EQ(m.rating, 8.5);
  EXPECT_EQ(m.poster, tvImage("p526.jpg"));
  // The film database's backdrop replaces the series database's; card, logo, trailer
  // and the certification's time come from it too.
  EXPECT_EQ(m.backdrop, image("w1280", "/tvb2316.jpg"));
  EXPECT_EQ(m.card, image("w780", "/tvc2316.jpg"));
  EXPECT_EQ(m.logo, image("w500", "/tvl2316.png"));
  EXPECT_EQ(m.trailer, "tv2316");
  EXPECT_EQ(m.certAt, kNow);
  EXPECT_EQ(m.cast.size(), 10u);  // of 12
  // The keys are season and episode number, so "1-2" is the second episode of season 1. Specials
  // are counted here as well, under season 0.
  ASSERT_EQ(m.episodes.size(), 5u);
  EXPECT_EQ(m.episodes.at("0-1").title, "The Accountants");  // a special
  EXPECT_EQ(m.episodes.at("1-2").overview, "Diversity Day & more.");
  EXPECT_EQ(m.episodes.at("1-2").aired, "2005-03-29");
}

TEST_F(Records, ASeriesRecordWithoutAKeyHasNoExtras) {
  auto got = store->matcher().seriesAt(db->bases().tvmaze + "/shows/526?embed%5B%5D=episodes&embed%5B%5D=cast", "");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->backdrop, tvImage("bg526.jpg"));  // the first background picture
  EXPECT_EQ(got->card, "");
  EXPECT_EQ(got->trailer, "");
  // 0 means that no certification lookup was completed. A search that ran and found nothing sets
  // the time instead, as the next test shows.
  EXPECT_EQ(got->certAt, 0);
  // An empty key means the film database is not asked at all, rather than asked and refused.
  EXPECT_TRUE(db->logged("/3/").empty());
  ASSERT_EQ(got->cast.size(), 10u);
  EXPECT_EQ(got->cast[0].photo, tvImage("a526x1.jpg"));
  EXPECT_EQ(got->cast[1].photo, "");  // a person without a picture
}

TEST_F(Records, ASeriesTheFilmDatabaseDoesNotKnow) {
  // No picture (image null), a premiere date, one cast member, nothing at the film
  // database: the search found nothing, so the certification counts as tried.
  auto got = store->matcher().seriesAt(db->bases().tvmaze + "/shows/90000?embed%5B%5D=episodes&embed%5B%5D=cast", "k1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->year, 2019);
  EXPECT_EQ(got->poster, "");
  EXPECT_EQ(got->rating, 8.5);
  EXPECT_EQ(got->cast.size(), 1u);
  EXPECT_EQ(got->certAt, kNow);
  EXPECT_EQ(got->card, "");
}

TEST_F(Records, SeriesPartsThatFailAreLeftOut) {
  const std::string office = db->bases().tvmaze + "/shows/526?embed%5B%5D=episodes";
  // The background pictures and the film database are separate requests after the show itself.
  // Either may fail and the record still comes back, with just that part empty.
  db->fail("/tvmaze/shows/526/images", 500);
  db->fail("/3/search/tv", 503);
  auto got = store->matcher().seriesAt(office, "k1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->backdrop, "");
  EXPECT_EQ(got->certAt, 0);  // the extras failed before a certification was read

  // Returns instead of skipping, because the first half has already been checked and does not need
  // the matching.
  if (!matchingBuilt()) return;
  db->clearSwitches();
  // Now the search works and the details request after it fails. The certification time must stay
  // 0 here too, or the lookup would count as done.
  db->fail("/3/tv/", 500);
  got = store->matcher().seriesAt(office, "k1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->certAt, 0);
  // With no backdrop from the film database, the series database's own picture has to stay in
  // place rather than be cleared.
  EXPECT_EQ(got->backdrop, tvImage("bg526.jpg"));
}

TEST_F(Records, SeriesAnswersNotFoundOrBad) {
  auto unknown = store->matcher().seriesAt(db->bases().tvmaze + "/shows/4", "");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().is(errNotFound()));
  // The episodes are embedded in the main answer, so one bad season number fails the whole record,
  // unlike the separate requests above that may fail alone.
  db->malformed("/tvmaze/shows/526", R"({"id":526,"name":"x","_embedded":{"episodes":[{"season":"one"}]}})");
  auto bad = store->matcher().seriesAt(db->bases().tvmaze + "/shows/526", "");
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().is(errNotFound()));
}

TEST_F(Records, NoErrorOrLogLineCarriesTheKey) {
  const std::string key = "secret-key-4711";
  LogCapture logs;
  std::vector<std::string> errors;
  // The client gives up after 300 ms, so the answer delayed by 1000 ms further down ends in a
  // time-out.
  store = std::make_unique<Metadata>("", dir.path(), db->bases(), StandIns{.clock = &clock},
                                     LookupRules{}, net::Client(std::chrono::milliseconds(300)));
  // Collects failures only. A record that succeeds adds nothing, which the count at the end relies
  // on.
  auto note = [&](const Result<Meta>& r) {
    if (!r) errors.push_back(r.error().message());
  };
  db->fail("/3/movie/949", 500);
  note(store->films().film(949, key));
  db->fail("/3/movie/949", 429);
  note(store->films().film(949, key));
  db->clearSwitches();
  db->slow("/3/movie/949", std::chrono::milliseconds(1000));
  note(store->films().film(949, key));
  db->clearSwitches();
  db->malformed("/3/movie/949", "{");
  note(store->films().film(949, key));
  db->clearSwitches();
  // Failed pictures do not fail the film: the record comes back without them and the failures go
  // to the log. This step supplies the log lines searched below.
  db->fail("/t/p/", 500);
  note(store->films().film(949, key));
  Metadata nowhere("", dir.path(), Bases{"http://127.0.0.1:1", "http://127.0.0.1:1/3", "", "", ""});
  note(nowhere.films().film(949, key));
  // Six calls, five errors: the 500, the 429, the time-out, the cut JSON and the refused
  // connection. The call with failing pictures succeeds. The count also makes sure the search for
  // the key does not run over an empty list.
  EXPECT_EQ(errors.size(), 5u);
  EXPECT_FALSE(logs.lines().empty());  // the failed pictures
  for (const std::string& e : errors) EXPECT_EQ(e.find(key), std::string::npos) << e;
  for (const std::string& l : logs.lines()) EXPECT_EQ(l.find(key), std::string::npos) << l;
}

}  // namespace
}  // namespace vimbrel::meta
