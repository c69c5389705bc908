// Discovery's questions to the film database, against the fake databases.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "meta/metadata.h"
#include "meta/records_testing.h"
#include "meta/text.h"
#include "support/fake_databases.h"
#include "support/temp_dir.h"

namespace vimbrel::meta {
namespace {

using testing::FakeDatabases;
using testing::FakeService;
using testing::TempDir;

// A plain key, which is sent as the api_key query value. The tests also look for this text in
// error messages, so it must be a string that could not appear there by chance.
constexpr const char* kKey = "k1secret";
// A key in token form, which is sent as a bearer header. The tests pair it with the plain key to
// cover both forms.
constexpr const char* kBearer = "eyJhbGciOiJIUzI1NiJ9.secret";
// The longest answer that is accepted: 8 * 1024 * 1024 = 8388608 bytes, the number that also
// appears in the error text for a picture that is too long.
constexpr std::size_t kCap = 8 * 1024 * 1024;

// Each test gets its own fakes and a store pointed at them, so the request log starts out empty
// and a failure switched on in one test cannot reach another. The store is declared last and is
// therefore destroyed before the directory and the fakes it works with.
class Discovery : public ::testing::Test {
 protected:
  void SetUp() override {
    db = FakeDatabases::start();
    // Ends the set-up when the fakes could not be started, before the next line reads through the
    // pointer.
    ASSERT_TRUE(db);
    store = std::make_unique<Metadata>("", dir.path(), db->bases());
  }

  // Reduces results to what identifies them, in their order. One comparison then shows which
  // entries were kept, how many there are and how they are sorted.
  std::vector<std::pair<std::string, std::int64_t>> kindsAndIDs(const std::vector<Found>& found) const {
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (const Found& f : found) out.emplace_back(f.kind, f.id);
    return out;
  }

  std::unique_ptr<FakeDatabases> db;
  TempDir dir;
  std::unique_ptr<Metadata> store;
};

// A path is either returned unchanged or answered with an empty string. Accepted are one slash, 4
// to 64 letters, digits, underscores or hyphens, then ".jpg" or ".png" in lower case and nothing
// after it. Such a path can be joined to the image server's address without changing the host, the
// directory or the query.
TEST(ImagePath, OnlyTheImageServersOwnNames) {
  // With the row below this marks the upper limit: 64 characters before the dot pass and 65 do
  // not. The rows "/abcd.jpg" and "/abc.jpg" do the same for the lower limit of 4.
  const std::string longest = "/" + std::string(64, 'a') + ".jpg";
  const std::string tooLong = "/" + std::string(65, 'a') + ".jpg";
  // The row with a zero byte gives its length, 10, explicitly. Built from the bare literal, the
  // string would stop at the zero and become "/abcd", which is refused for having no ending and
  // would not test the zero byte at all.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/abcd.jpg", true},
      {"/abcd.png", true},
      {"/aB9_-z.jpg", true},
      {longest, true},
      {"/abc.jpg", false},  // three characters before the dot
      {tooLong, false},
      {"/abcd.gif", false},
      {"/abcd.jpeg", false},
      {"/abcd.JPG", false},
      {"/ab/cd.jpg", false},
      {"/abcd.jpg?x", false},
      {"/abcd.jpg/x.jpg", false},
      {"/../../etc/passwd.jpg", false},
      {"//abcd.jpg", false},
      {"abcd.jpg", false},
      {"/abcd.jpg\n", false},
      {"/ab cd.jpg", false},
      {"/ab%2fcd.jpg", false},
      {"/ábcd.jpg", false},
      {"/abcd..jpg", false},
      {std::string("/abcd\0.jpg", 10), false},
      {"", false},
  };
  for (const auto& [path, ok] : cases) EXPECT_EQ(imagePath(path), ok ? path : "") << path;
}

// The whole text has to match. "w3420" begins with a permitted size and "w342 " has only a blank
// too many, and both are refused, as is the upper-case form.
TEST(ImageSize, TheThreeSizesOnly) {
  for (const char* s : {"w342", "w780", "w1280"}) EXPECT_TRUE(imageSize(s)) << s;
  for (const char* s : {"w500", "w185", "original", "W342", "w342 ", "", "w3420"}) EXPECT_FALSE(imageSize(s)) << s;
}

// The key is looked at before the other arguments: the kind "person" gives "no TMDB key" here,
// whereas with a key the same call is refused as an unknown title. Each call must also fail before
// any request goes out.
TEST_F(Discovery, WithoutAKeyNothingIsAsked) {
  const std::vector<std::pair<std::string, std::function<Error()>>> calls = {
      {"search", [&] { return store->discovery().search("Heat", "en", "").error(); }},
      {"certification", [&] { return store->discovery().cert("movie", 949, "").error(); }},
      {"detail", [&] { return store->discovery().detail("movie", 949, "he", "").error(); }},
      {"detail of an unknown kind", [&] { return store->discovery().detail("person", 949, "en", "").error(); }},
  };
  for (const auto& [name, call] : calls) EXPECT_EQ(call().message(), "no TMDB key") << name;
  EXPECT_TRUE(db->log().empty());
}

// Reads one page of mixed results and keeps the films and series that have a usable id and a
// title. The order of the page is preserved.
TEST_F(Discovery, SearchKeepsFilmsAndSeriesWithAnIdAndATitle) {
  auto found = store->discovery().search("Heat", "en", kKey);
  ASSERT_TRUE(found) << found.error().message();
  // The page also holds a person, an adult film, a film of id 0 and one without any title.
  EXPECT_EQ(kindsAndIDs(*found), (std::vector<std::pair<std::string, std::int64_t>>{{"movie", 949}, {"movie", 31000}}));
  const Found& heat = found->front();
  EXPECT_EQ(heat.title, "Heat");
  EXPECT_EQ(heat.orig, "Heat");
  EXPECT_EQ(heat.year, 1995);
  EXPECT_EQ(heat.overview, "The story of Heat.");
  EXPECT_EQ(heat.poster, "/p949.jpg");
  EXPECT_EQ(heat.backdrop, "/b949.jpg");
  EXPECT_EQ(heat.pop, 42.5);

  const auto asked = db->logged("/3/search/multi");
  ASSERT_EQ(asked.size(), 1u);
  const FakeService::Request& r = asked[0];
  // Compares the whole query and not single values, so an additional parameter fails the test too.
  // The language "en" is sent as "en-US".
  EXPECT_EQ(r.query, (std::multimap<std::string, std::string>{
                         {"api_key", kKey}, {"include_adult", "false"}, {"language", "en-US"}, {"page", "1"}, {"query", "Heat"}}));
  EXPECT_EQ(r.headers.count("authorization"), 0u);
  EXPECT_EQ(r.headers.at("user-agent"), userAgent);
}

// Series carry their title, original title and date under other names than films do, but end up in
// the same fields of the result. The three searches take a normal series, one with gaps, and a
// film whose pictures cannot be used.
TEST_F(Discovery, SearchReadsSeriesByTheirOwnNames) {
  auto office = store->discovery().search("office", "en", kKey);
  ASSERT_TRUE(office) << office.error().message();
  ASSERT_EQ(kindsAndIDs(*office), (std::vector<std::pair<std::string, std::int64_t>>{{"tv", 2316}}));
  EXPECT_EQ(office->front().title, "The Office");
  EXPECT_EQ(office->front().orig, "The Office");
  EXPECT_EQ(office->front().year, 2005);
  EXPECT_EQ(office->front().poster, "/tvp2316.jpg");
  EXPECT_EQ(office->front().pop, 17.25);

  // A series whose name is empty shows its original name; its null backdrop is none.
  auto nameless = store->discovery().search(FakeDatabases::namelessOriginal, "en", kKey);
  ASSERT_TRUE(nameless) << nameless.error().message();
  // Asserted, because the lines that follow take the first element of the list.
  ASSERT_EQ(kindsAndIDs(*nameless), (std::vector<std::pair<std::string, std::int64_t>>{{"tv", FakeDatabases::namelessShow}}));
  EXPECT_EQ(nameless->front().title, FakeDatabases::namelessOriginal);
  EXPECT_EQ(nameless->front().year, 2015);
  EXPECT_EQ(nameless->front().poster, "/nameless.jpg");
  EXPECT_EQ(nameless->front().backdrop, "");

  // Picture paths that are not the image server's names are dropped, the result kept.
  auto blade = store->discovery().search("Blade Runner", "en", kKey);
  ASSERT_TRUE(blade) << blade.error().message();
  ASSERT_EQ(blade->size(), 1u);
  EXPECT_EQ(blade->front().poster, "");  // "/p78.jpg": three characters before the dot
  EXPECT_EQ(blade->front().backdrop, "");

  // A search without hits is a success with an empty list. Callers can therefore tell it from a
  // failed search, which is an error.
  auto none = store->discovery().search("zzzz", "en", kKey);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->empty());
}

// "he" is sent as "he-IL" and changes the title shown, while the original title remains as it was.
// The number of results is the same as in English.
TEST_F(Discovery, SearchInHebrewWithABearerKey) {
  auto found = store->discovery().search("Heat", "he", kBearer);
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ(found->front().title, "היט");
  EXPECT_EQ(found->front().orig, "Heat");
  const auto asked = db->logged("/3/search/multi");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].q("language"), "he-IL");
  EXPECT_FALSE(asked[0].has("api_key"));
  EXPECT_EQ(asked[0].headers.at("authorization"), std::string("Bearer ") + kBearer);
}

// Every question sends the key in its one form (a bearer header for a token, else the
// query value) and the metadata User-Agent, whichever language or kind it asks for.
TEST_F(Discovery, EveryQuestionCarriesTheKeyInItsForm) {
  // Each lambda reduces its result to a bool, since the calls return different types and could not
  // share one table otherwise. The rows with "he" for a detail matter most: they make two
  // requests, and the second must carry the key as well.
  const std::vector<std::pair<std::string, std::function<bool(const std::string& key)>>> calls = {
      {"search", [&](const std::string& k) { return store->discovery().search("Heat", "he", k).has_value(); }},
      {"film certification", [&](const std::string& k) { return store->discovery().cert("movie", 949, k).has_value(); }},
      {"series certification", [&](const std::string& k) { return store->discovery().cert("tv", 2316, k).has_value(); }},
      {"film detail", [&](const std::string& k) { return store->discovery().detail("movie", 949, "he", k).has_value(); }},
      {"series detail", [&](const std::string& k) { return store->discovery().detail("tv", 2316, "he", k).has_value(); }},
  };
  for (const auto& [name, call] : calls) {
    // The keys are turned into std::string here. The comparison with kBearer further down then
    // compares the text; with two plain pointers it would compare addresses.
    for (const std::string key : {kKey, kBearer}) {
      // Cleared for each key, so that the requests examined below belong to this one call.
      db->clearLog();
      EXPECT_TRUE(call(key)) << name;
      const auto asked = db->log();
      ASSERT_FALSE(asked.empty()) << name;
      for (const FakeService::Request& r : asked) {
        SCOPED_TRACE(name + " " + r.path + " with " + key);
        EXPECT_EQ(r.headers.at("user-agent"), userAgent);
        if (key == kBearer) {
          // Looks whether the header is there before reading it. If it is missing, the test
          // reports a difference from the empty string instead of throwing out of at().
          EXPECT_EQ(r.headers.count("authorization") ? r.headers.at("authorization") : "", "Bearer " + key);
          EXPECT_FALSE(r.has("api_key"));
        } else {
          EXPECT_EQ(r.q("api_key"), key);
          // q() alone would not show a key that was sent twice, so the number of values is checked
          // as well.
          EXPECT_EQ(r.query.count("api_key"), 1u);
          EXPECT_EQ(r.headers.count("authorization"), 0u);
        }
      }
    }
  }
}

// Films and series have separate paths but give the same kind of answer, in a single request.
// Three outcomes must be told apart: a title known without a label succeeds with an empty label,
// an unknown id is the not-found error, and a failing server is some other error.
TEST_F(Discovery, CertificationOfAFilmOrASeries) {
  struct Case {
    std::string kind;
    std::int64_t id;
    std::string path, label;
    int age;
  };
  const std::vector<Case> cases = {
      {"movie", 949, "/3/movie/949/release_dates", "R", 17},
      {"tv", 2316, "/3/tv/2316/content_ratings", "TV-14", 14},
      {"movie", 40000, "/3/movie/40000/release_dates", "", 0},  // the database has no label
  };
  for (const Case& c : cases) {
    db->clearLog();
    auto got = store->discovery().cert(c.kind, c.id, kKey);
    ASSERT_TRUE(got) << c.path << ": " << got.error().message();
    EXPECT_EQ(got->label, c.label) << c.path;
    EXPECT_EQ(got->age, c.age) << c.path;
    const auto asked = db->log();
    ASSERT_EQ(asked.size(), 1u) << c.path;
    EXPECT_EQ(asked[0].path, c.path);
    // The key is the only parameter. No language is sent, as certifications are listed by country.
    EXPECT_EQ(asked[0].query, (std::multimap<std::string, std::string>{{"api_key", kKey}})) << c.path;
  }

  db->clearLog();
  // Neither path fits a person, so the call is refused before anything is asked.
  auto person = store->discovery().cert("person", 949, kKey);
  ASSERT_FALSE(person);
  EXPECT_EQ(person.error().message(), "unknown kind");
  EXPECT_TRUE(db->log().empty());

  auto unknown = store->discovery().cert("movie", 123456, kKey);
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().is(errNotFound()));
  // A 503 says nothing about whether the title exists, so it must not look like the not-found
  // error. The message is also searched for the key, which travels in the address of the request.
  db->fail("/3/tv/2316/content_ratings", 503);
  auto failing = store->discovery().cert("tv", 2316, kKey);
  ASSERT_FALSE(failing);
  EXPECT_FALSE(failing.error().is(errNotFound()));
  EXPECT_EQ(failing.error().message().find(kKey), std::string::npos);
}

// One request has to fill the entire detail. The certification and the videos are appended to the
// film's own answer, which spares two further requests.
TEST_F(Discovery, DetailOfAFilmInEnglish) {
  auto got = store->discovery().detail("movie", 949, "en", kKey);
  ASSERT_TRUE(got) << got.error().message();
  const FoundDetail& d = *got;
  EXPECT_EQ(d.kind, "movie");
  EXPECT_EQ(d.id, 949);
  EXPECT_EQ(d.title, "Heat");
  EXPECT_EQ(d.titleEn, "Heat");
  EXPECT_EQ(d.orig, "Heat");
  EXPECT_EQ(d.year, 1995);
  EXPECT_EQ(d.released, "1995-12-15");
  EXPECT_EQ(d.overview, "The story of Heat.");
  EXPECT_EQ(d.poster, "/p949.jpg");
  EXPECT_EQ(d.backdrop, "/b949.jpg");
  EXPECT_EQ(d.pop, 42.5);
  // The genres come out as plain names in the order of the answer.
  EXPECT_EQ(d.genres, (std::vector<std::string>{"Drama", "Crime"}));
  EXPECT_EQ(d.cert, "R");
  EXPECT_EQ(d.age, 17);
  EXPECT_EQ(d.imdb, "tt0113277");
  EXPECT_EQ(d.trailer, "trailer949");  // the official trailer, not the teaser, the fan cut or another site

  const auto asked = db->log();
  ASSERT_EQ(asked.size(), 1u);  // certification and videos come in the same answer
  EXPECT_EQ(asked[0].path, "/3/movie/949");
  EXPECT_EQ(asked[0].query, (std::multimap<std::string, std::string>{
                                {"api_key", kKey}, {"append_to_response", "release_dates,videos"}, {"language", "en-US"}}));
}

// The same detail for a series, which differs in where the parts come from: content ratings in
// place of release dates, and an IMDb id that has to be asked for through the external ids.
TEST_F(Discovery, DetailOfASeriesInEnglish) {
  auto got = store->discovery().detail("tv", 2316, "fr", kKey);  // any language but "he" is English
  ASSERT_TRUE(got) << got.error().message();
  const FoundDetail& d = *got;
  EXPECT_EQ(d.kind, "tv");
  EXPECT_EQ(d.id, 2316);
  EXPECT_EQ(d.title, "The Office");
  EXPECT_EQ(d.titleEn, "The Office");
  EXPECT_EQ(d.orig, "The Office");
  EXPECT_EQ(d.released, "2005-03-24");
  EXPECT_EQ(d.year, 2005);
  EXPECT_EQ(d.imdb, "tt0386676");  // from its external ids
  EXPECT_EQ(d.cert, "TV-14");
  EXPECT_EQ(d.age, 14);
  EXPECT_EQ(d.trailer, "tv2316");
  EXPECT_EQ(d.genres, (std::vector<std::string>{"Comedy", "Drama"}));
  EXPECT_EQ(d.poster, "/tvp2316.jpg");
  EXPECT_EQ(d.backdrop, "/tvb2316.jpg");

  const auto asked = db->log();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].path, "/3/tv/2316");
  EXPECT_EQ(asked[0].q("append_to_response"), "content_ratings,external_ids,videos");
  EXPECT_EQ(asked[0].q("language"), "en-US");

  // An empty name is replaced by the original name in both title fields, so neither the shown
  // title nor the English one is left blank. What the answer lacks, such as a backdrop or a
  // trailer, becomes an empty string.
  auto nameless = store->discovery().detail("tv", FakeDatabases::namelessShow, "en", kKey);
  ASSERT_TRUE(nameless) << nameless.error().message();
  EXPECT_EQ(nameless->title, FakeDatabases::namelessOriginal);
  EXPECT_EQ(nameless->titleEn, FakeDatabases::namelessOriginal);
  EXPECT_EQ(nameless->backdrop, "");
  EXPECT_EQ(nameless->trailer, "");
  EXPECT_EQ(nameless->cert, "TV-MA");
}

// Hebrew takes two questions. The English detail comes first and is the base; title, overview and
// genres of the Hebrew answer are then laid over it, each only where it has something to offer.
// titleEn keeps the English title, so both are at hand afterwards.
TEST_F(Discovery, HebrewTextsOverTheEnglishDetail) {
  struct Case {
    std::string kind;
    std::int64_t id;
    std::string title, titleEn, overview;
    std::vector<std::string> genres;
  };
  const std::vector<Case> cases = {
      {"movie", 949, "היט", "Heat", "סיפורו של היט.", {"דרמה", "פשע"}},
      // An empty Hebrew overview keeps the English one.
      {"movie", 603, "מטריקס", "The Matrix", "The story of The Matrix.", {"דרמה", "פשע"}},
      // Untranslated: the database answers the English title and no overview.
      {"movie", 27205, "Inception", "Inception", "The story of Inception.", {"דרמה", "פשע"}},
      {"tv", 2316, "המשרד", "The Office", "סיפורה של המשרד.", {"קומדיה", "דרמה"}},
  };
  for (const Case& c : cases) {
    db->clearLog();
    auto got = store->discovery().detail(c.kind, c.id, "he", kKey);
    ASSERT_TRUE(got) << c.titleEn << ": " << got.error().message();
    EXPECT_EQ(got->title, c.title);
    EXPECT_EQ(got->titleEn, c.titleEn);
    EXPECT_EQ(got->overview, c.overview) << c.titleEn;
    EXPECT_EQ(got->genres, c.genres) << c.titleEn;
    EXPECT_EQ(got->orig, c.titleEn) << "everything else stays English";
    const auto asked = db->log();
    ASSERT_EQ(asked.size(), 2u) << c.titleEn;
    // The order matters: the English answer decides whether there is a detail at all, and the
    // Hebrew one can only refine it.
    EXPECT_EQ(asked[0].q("language"), "en-US");
    EXPECT_EQ(asked[1].q("language"), "he-IL");
    EXPECT_EQ(asked[1].q("append_to_response"), asked[0].q("append_to_response"));
  }
}

// The Hebrew answer is an extra, so whatever goes wrong with it must leave a complete English
// detail. This holds even for a 404 or an adult mark, either of which would refuse the title if it
// came in the English answer.
TEST_F(Discovery, AFailingHebrewAnswerKeepsTheEnglishDetail) {
  // Each failure is limited to requests whose query holds "language=he-IL". Without that limit the
  // English question on the same path would fail too, and the call would rightly return an error.
  const std::vector<std::pair<std::string, std::function<void()>>> failures = {
      {"a status", [&] { db->fail("/3/movie/949", 500, "language=he-IL"); }},
      {"not found", [&] { db->fail("/3/movie/949", 404, "language=he-IL"); }},
      {"cut JSON", [&] { db->malformed("/3/movie/949", "{\"title\":", "application/json", "language=he-IL"); }},
      {"a wrong type", [&] { db->malformed("/3/movie/949", R"({"title":["x"]})", "application/json", "language=he-IL"); }},
      {"adult in Hebrew", [&] { db->malformed("/3/movie/949", R"({"adult":true,"title":"x"})", "application/json", "language=he-IL"); }},
  };
  for (const auto& [name, arrange] : failures) {
    db->clearSwitches();
    arrange();
    auto got = store->discovery().detail("movie", 949, "he", kKey);
    ASSERT_TRUE(got) << name << ": " << got.error().message();
    EXPECT_EQ(got->title, "Heat") << name;
    EXPECT_EQ(got->overview, "The story of Heat.") << name;
    // The genres are checked together with the texts to show that no part of a broken Hebrew
    // answer has been mixed in.
    EXPECT_EQ(got->genres, (std::vector<std::string>{"Drama", "Crime"})) << name;
    EXPECT_EQ(got->cert, "R") << name;
  }
}

// There are two groups of refusals. A wrong kind or an id outside the accepted range is turned
// down without a request, with the text "unknown title". The others are known only from the
// database's answer and give the not-found error.
TEST_F(Discovery, DetailRefusals) {
  struct Case {
    std::string name, kind;
    std::int64_t id;
    std::string message;  // "" for not found
    bool asks;
  };
  // Ids are counted separately for each kind: 949 is a film in these fakes, but asked for as a
  // series it is unknown. The adult film does exist in the database and is nevertheless reported
  // as not found.
  const std::vector<Case> cases = {
      {"a person", "person", 949, "unknown title", false},
      {"an empty kind", "", 949, "unknown title", false},
      {"id 0", "movie", 0, "unknown title", false},
      {"a negative id", "tv", -2316, "unknown title", false},
      {"an id past the database's range", "movie", 1'000'000'000, "unknown title", false},
      {"an unknown film", "movie", 123456, "", true},
      {"an unknown series", "tv", 949, "", true},
      {"an adult film", "movie", FakeDatabases::adultFilm, "", true},
  };
  for (const Case& c : cases) {
    db->clearLog();
    // Asked in Hebrew on purpose. A detail that succeeds would make two requests, so the count of
    // one below shows that the second is dropped after a failure.
    auto got = store->discovery().detail(c.kind, c.id, "he", kKey);
    ASSERT_FALSE(got) << c.name;
    if (c.message.empty()) {
      EXPECT_TRUE(got.error().is(errNotFound())) << c.name << ": " << got.error().message();
    } else {
      EXPECT_EQ(got.error().message(), c.message) << c.name;
    }
    // Only the English question is asked when it fails.
    EXPECT_EQ(db->log().size(), c.asks ? 1u : 0u) << c.name;
  }
}

// Bad answers are errors of the question (asked again later), never a crash or a
// record made of half an answer; none of their texts holds the key.
TEST_F(Discovery, BadAnswersAreErrors) {
  struct Case {
    std::string name, body;
  };
  // A wrong type in one entry fails the entire answer instead of just dropping that entry. The two
  // range rows are valid JSON with numbers that do not fit: 99999999999999999999 is above the
  // largest 64-bit integer, about 9.2e18, and 1e999 is above the largest double, about 1.8e308.
  const std::vector<Case> cases = {
      {"cut JSON", "{\"results\":["},
      {"not JSON", "<html>busy</html>"},
      {"a list", "[]"},
      {"results an object", R"({"results":{"id":1}})"},
      {"an id as text", R"({"results":[{"media_type":"movie","id":"949","title":"Heat"}]})"},
      {"a fractional id", R"({"results":[{"media_type":"tv","id":1.5,"name":"x"}]})"},
      {"an id past 64 bits", R"({"results":[{"media_type":"movie","id":99999999999999999999,"title":"x"}]})"},
      {"adult as text", R"({"results":[{"media_type":"movie","id":1,"adult":"no","title":"x"}]})"},
      {"a title as a number", R"({"results":[{"media_type":"movie","id":1,"title":5}]})"},
      {"popularity past the range", R"({"results":[{"media_type":"movie","id":1,"title":"x","popularity":1e999}]})"},
      {"an entry as text", R"({"results":["movie"]})"},
      {"garbage after the value", R"({"results":[]} x)"},
  };
  for (const Case& c : cases) {
    db->clearSwitches();
    db->malformed("/3/search/multi", c.body);
    auto got = store->discovery().search("Heat", "en", kKey);
    ASSERT_FALSE(got) << c.name;
    // Must not be the not-found error, which would tell the caller that the title does not exist
    // when the answer was merely unreadable.
    EXPECT_FALSE(got.error().is(errNotFound())) << c.name;
    EXPECT_EQ(got.error().message().find(kKey), std::string::npos) << c.name;
  }

  // The same strictness for the parts appended to a detail. Only null counts as absent: "adult"
  // given as 0 is an error here, while null for the same field is accepted in the test of nulls
  // below.
  const std::vector<Case> details = {
      {"genres as text", R"({"title":"Heat","genres":"Drama"})"},
      {"videos as a number", R"({"title":"Heat","videos":5})"},
      {"release dates as a list", R"({"title":"Heat","release_dates":[]})"},
      {"a certification as a number", R"({"title":"Heat","release_dates":{"results":[{"iso_3166_1":"US","release_dates":[{"certification":17,"type":3}]}]}})"},
      {"adult as a number", R"({"adult":0,"title":"Heat"})"},
  };
  for (const Case& c : details) {
    db->clearSwitches();
    db->malformed("/3/movie/949", c.body);
    auto got = store->discovery().detail("movie", 949, "en", kKey);
    ASSERT_FALSE(got) << c.name;
    EXPECT_FALSE(got.error().is(errNotFound())) << c.name;
  }

  // Removes the last malformed answer before the status failures are tried.
  db->clearSwitches();
  db->fail("/3/search/multi", 500);
  auto failing = store->discovery().search("Heat", "en", kKey);
  ASSERT_FALSE(failing);
  // The status is kept in the message, so a log can show what the server said, but the key is not.
  EXPECT_NE(failing.error().message().find("500"), std::string::npos) << failing.error().message();
  EXPECT_EQ(failing.error().message().find(kKey), std::string::npos);
  db->fail("/3/search/multi", 404);
  auto missing = store->discovery().search("Heat", "en", kKey);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(errNotFound()));
}

// The counterpart of the wrong types above: null is treated like a field that is not there. The
// null entry in the list is skipped, the null title falls back on the original title, and the null
// date gives year 0.
TEST_F(Discovery, NullsReadAsEmpty) {
  db->malformed("/3/search/multi",
                R"({"results":[null,{"media_type":"movie","id":7,"adult":null,"title":null,"original_title":"Orig",)"
                R"("release_date":null,"overview":null,"poster_path":null,"backdrop_path":null,"popularity":null}]})");
  auto found = store->discovery().search("x", "en", kKey);
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->front().title, "Orig");
  EXPECT_EQ(found->front().year, 0);
  EXPECT_EQ(found->front().poster, "");

  // A null list is read as an empty one, so the search succeeds with no results.
  db->malformed("/3/search/multi", R"({"results":null})");
  auto none = store->discovery().search("x", "en", kKey);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->empty());

  // All the appended parts are null at once. The title alone is enough for a detail, and the rest
  // is left empty.
  db->malformed("/3/movie/949", R"({"adult":null,"title":"Heat","genres":null,"videos":null,"release_dates":null,"imdb_id":null})");
  auto detail = store->discovery().detail("movie", 949, "en", kKey);
  ASSERT_TRUE(detail) << detail.error().message();
  EXPECT_EQ(detail->title, "Heat");
  EXPECT_TRUE(detail->genres.empty());
  EXPECT_EQ(detail->cert, "");
  EXPECT_EQ(detail->trailer, "");
}

// Pages that fill the whole 8 MiB with entries are read without holding what they drop;
// one byte past the cap is an error.
TEST_F(Discovery, HugeAnswers) {
  // A list of copies of `entry`, padded with blanks to exactly `size` bytes.
  auto page = [](std::size_t size, const std::string& head, const std::string& entry, const std::string& tail) {
    // Adds entries with commas as long as one more pair and a last entry would fit. With a head of
    // 3 bytes, an entry of 4, a tail of 2 and a size of 20, the body grows to 8 and then 13; the
    // last entry makes 17, one blank is added, and the tail brings it to 20.
    std::string body = head;
    while (body.size() + 2 * (entry.size() + 1) + tail.size() <= size) body += entry + ",";
    // The last entry goes in without a comma, since JSON does not permit one before the closing
    // bracket.
    body += entry;
    // The loop leaves room for this entry and the tail, so the subtraction, which is unsigned,
    // does not wrap. Blanks between values mean nothing in JSON and change only the length.
    body.append(size - body.size() - tail.size(), ' ');
    return body + tail;
  };
  // Close to 200,000 entries that the search has to drop, as none is a film or a series. The
  // answer is as long as it may be and must still be read to its end.
  const std::string persons = page(kCap, "{\"results\":[", R"({"media_type":"person","id":1,"name":"p"})", "]}");
  // The next check depends on this length being exact: only then is the single byte added there
  // the one that crosses the cap.
  ASSERT_EQ(persons.size(), kCap);
  db->malformed("/3/search/multi", persons);
  auto dropped = store->discovery().search("x", "en", kKey);
  ASSERT_TRUE(dropped) << dropped.error().message();
  EXPECT_TRUE(dropped->empty());

  // A blank after the value is still valid JSON, so the length is the only thing that can make
  // this fail.
  db->malformed("/3/search/multi", persons + " ");
  EXPECT_FALSE(store->discovery().search("x", "en", kKey));

  // A quarter of the cap, 2097152 bytes, filled with entries of 18 bytes and a comma each, gives
  // about 110,000 genres. These are kept and not dropped, so the check below can ask for more than
  // 100,000.
  const std::string genres = page(kCap / 4, R"({"title":"Heat","genres":[)", R"({"name":"a genre"})", R"(]})");
  db->malformed("/3/movie/949", genres);
  auto detail = store->discovery().detail("movie", 949, "en", kKey);
  ASSERT_TRUE(detail) << detail.error().message();
  EXPECT_GT(detail->genres.size(), 100'000u);
}

// Covers what is refused before a request, what the server refuses, and what arrives but may not
// be used. In the last group an HTML page is an error although its status is 200, which is why its
// message reads "200 OK".
TEST_F(Discovery, FetchImage) {
  struct Case {
    std::string name, size, path;
    std::function<void()> arrange;
    bool ok;
    std::string bytes;  // the picture expected, "" for any (then `length`)
    // 0 means that the length is not checked. It is set for the large picture, whose content does
    // not matter, only that none of it was cut off.
    std::size_t length = 0;
    std::string error = "";  // the error's text
    bool asks = true;
  };
  // A bad size and a bad path give the same text, so it is kept in one place for the rows that are
  // refused without a request.
  const std::string refused = "not a picture of TMDB";
  const std::vector<Case> cases = {
      {"a JPEG", "w342", "/abcd.jpg", {}, true, testing::tinyJPEG()},
      {"a PNG", "w1280", "/logo_-9.png", {}, true, testing::tinyPNG()},
      {"exactly the cap", "w780", "/big1.jpg", [&] { db->hugePicture("/t/p/w780/big1.jpg", kCap); }, true, "", kCap},
      {"a size not offered", "w500", "/abcd.jpg", {}, false, "", 0, refused, false},
      {"an empty size", "", "/abcd.jpg", {}, false, "", 0, refused, false},
      {"a path too short", "w342", "/abc.jpg", {}, false, "", 0, refused, false},
      {"a path that walks up", "w342", "/../../x.jpg", {}, false, "", 0, refused, false},
      {"a path with a query", "w342", "/abcd.jpg?x=1", {}, false, "", 0, refused, false},
      {"another host", "w342", "@evil.example/abcd.jpg", {}, false, "", 0, refused, false},
      {"not there", "w342", "/gone.jpg", [&] { db->fail("/t/p/w342/gone.jpg", 404); }, false, "", 0, "picture: 404 Not Found"},
      {"a failing server", "w342", "/abcd.jpg", [&] { db->fail("/t/p/", 500); }, false, "", 0,
       "picture: 500 Internal Server Error"},
      {"an HTML page", "w342", "/abcd.jpg", [&] { db->pictureAsPage("/t/p/"); }, false, "", 0, "picture: 200 OK"},
      // Cut pictures are never handed on: the callers would keep them for good.
      {"a byte past the cap", "w342", "/abcd.jpg", [&] { db->hugePicture("/t/p/w342/abcd.jpg", kCap + 1); }, false, "", 0,
       "picture: longer than 8388608 bytes"},
  };
  for (const Case& c : cases) {
    db->clearSwitches();
    db->clearLog();
    // Rows that need no special behaviour leave the function empty, and calling an empty
    // std::function would throw.
    if (c.arrange) c.arrange();
    auto got = store->discovery().picture(c.size, c.path);
    if (c.ok) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message();
      // Compared only when the row names the bytes. The large picture leaves them empty and is
      // judged by its length.
      if (!c.bytes.empty()) {
        EXPECT_EQ(*got, c.bytes) << c.name;
      }
      if (c.length != 0) {
        EXPECT_EQ(got->size(), c.length) << c.name;
      }
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message(), c.error) << c.name;
    }
    // Only the image server's paths count: on a busy machine a request of another test
    // program can reach a port this fake took over from it.
    const auto asked = db->logged("/t/p/");
    // Gathers all the paths seen, including those outside the image server, so that a wrong count
    // can be explained from the failure message.
    std::string paths;
    for (const auto& a : db->log()) paths += " " + a.path;
    ASSERT_EQ(asked.size(), c.asks ? 1u : 0u) << c.name << ", asked:" << paths;
    if (c.asks) {
      // The size and the path are joined as they are, since the path brings its own slash: "w342"
      // and "/abcd.jpg" become "/t/p/w342/abcd.jpg".
      EXPECT_EQ(asked[0].path, "/t/p/" + c.size + c.path) << c.name;
      EXPECT_EQ(asked[0].headers.at("user-agent"), userAgent);
    }
  }
}

// A service that cannot be reached: the error names no address and no key.
TEST(DiscoveryTransport, ErrorsCarryNeitherAddressNorKey) {
  TempDir dir;
  Bases b;
  // A loopback port on which the test expects no listener, so the connection itself fails and no
  // HTTP status is involved.
  b.tmdb = "http://127.0.0.1:9/3";
  b.tmdbImage = "http://127.0.0.1:9/t/p";
  Metadata store("", dir.path(), b);
  // Reads the error of each result directly, which relies on all four calls failing. Together they
  // cover each kind of question, the picture included, which has a base address of its own.
  const std::vector<std::pair<std::string, Error>> errors = {
      {"search", store.discovery().search("Heat", "en", kKey).error()},
      {"certification", store.discovery().cert("movie", 949, kKey).error()},
      {"detail", store.discovery().detail("tv", 2316, "he", kKey).error()},
      {"picture", store.discovery().picture("w342", "/abcd.jpg").error()},
  };
  for (const auto& [name, e] : errors) {
    // The text keeps what was being done but leaves out the address, which for a plain key would
    // contain the key in its query.
    EXPECT_TRUE(e.message().starts_with("Get: ")) << name << ": " << e.message();
    EXPECT_EQ(e.message().find("127.0.0.1"), std::string::npos) << name << ": " << e.message();
    EXPECT_EQ(e.message().find(kKey), std::string::npos) << name << ": " << e.message();
    // An unreachable service does not mean that the title is unknown, so the caller must be able
    // to tell the two apart.
    EXPECT_FALSE(e.is(errNotFound())) << name;
  }
}

// Which id is handed on depends on the record. A film gives its own id, or else its pinned id if
// its source is the film database; a series gives 0 whatever it holds. The IMDb id is passed on in
// each case, and a missing record is not visited.
TEST(DiscoveryIdents, EveryStandingRecordWithItsFilmId) {
  TempDir dir;
  Metadata store("", dir.path(), Bases{});
  auto record = [](std::string title, int year, std::string imdb, std::string source) {
    Meta m;
    m.title = std::move(title);
    m.year = year;
    m.imdb = std::move(imdb);
    m.source = std::move(source);
    return m;
  };
  Meta heat = record("Heat", 1995, "tt0113277", "tmdb");
  heat.tmdb = 949;
  heat.pinned = 31000;  // its own id comes first
  // Has no id of its own, so the pinned 593 is expected in its place.
  Meta pinned = record("Solaris", 1972, "tt0069293", "tmdb");
  pinned.pinned = 593;
  Meta wiki = record("Nowhere Tape", 2003, "", "wikipedia");
  wiki.pinned = 77;  // pinned, but not to a film-database title
  Meta office = record("The Office", 2005, "tt0386676", "tvmaze");
  office.tmdb = 2316;  // a series never hands its id on
  office.pinned = 526;
  Meta gone = record("Up", 2009, "tt1049413", "tmdb");
  gone.tmdb = 14160;
  gone.missing = true;
  putAll(store.records(), {{"movie:heat:1995", heat},
                 {"movie:solaris:1972", pinned},
                 {"movie:nowhere tape:2003", wiki},
                 {"show:the office", office},
                 {"movie:up:2009", gone}});

  std::map<std::string, Ident> seen;
  // Starts as true and can only turn false, so one visit with the wrong kind of lock is enough to
  // fail. If there were no visits it would stay true; the count of four below rules that out.
  bool sharedOnly = true;
  store.records().idents([&](const std::string& key, const Ident& ident) {
    // Copied, because the reference is counted on only during the visit.
    seen[key] = ident;
    // Readers may still come in while the visit runs; a writer may not.
    std::thread([&] {
      // The lock is tried from a second thread because the visiting thread may hold it already,
      // and trying a mutex one already owns is not defined. Joining at once means the plain bool
      // is written by one thread at a time and can be read afterwards without a lock.
      const bool writer = store.records().writable();
      const bool reader = store.records().readable();
      sharedOnly = sharedOnly && !writer && reader;
    }).join();
  });
  EXPECT_TRUE(sharedOnly);
  // Asserted before the comparisons, as seen[...] would quietly create an empty entry for a key
  // that was not visited.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen.count("movie:up:2009"), 0u);
  // Compares the four fields one by one, so the type needs no comparison operator for this test.
  auto same = [](const Ident& a, const Ident& b) {
    return a.title == b.title && a.year == b.year && a.tmdb == b.tmdb && a.imdb == b.imdb;
  };
  EXPECT_TRUE(same(seen["movie:heat:1995"], Ident{"Heat", 1995, 949, "tt0113277"}));
  EXPECT_TRUE(same(seen["movie:solaris:1972"], Ident{"Solaris", 1972, 593, "tt0069293"}));
  EXPECT_TRUE(same(seen["movie:nowhere tape:2003"], Ident{"Nowhere Tape", 2003, 0, ""}));
  EXPECT_TRUE(same(seen["show:the office"], Ident{"The Office", 2005, 0, "tt0386676"}));
}

}  // namespace
}  // namespace vimbrel::meta
