// The encyclopedia fallback: which search hit becomes the record, what the record
// holds, and how failures and malformed answers of the encyclopedia and the knowledge
// base are met.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "meta/metadata.h"
#include "meta/text.h"
#include "support/fake_service.h"
#include "support/meta_timing.h"
#include "support/temp_dir.h"

namespace vimbrel::meta {
namespace {

using testing::FakeService;

// A statement list of a knowledge-base property.
std::string statements(const std::vector<std::string>& values) {
  // The values go in as raw JSON, so a caller must bring its own quotes or braces. An empty list
  // gives "[]".
  std::string out = "[";
  for (const auto& v : values) {
    // The opening bracket alone has length 1, so a longer string means an earlier statement is
    // already in and needs a comma after it.
    if (out.size() > 1) out += ",";
    out += R"({"mainsnak":{"datavalue":{"value":)" + v + "}}}";
  }
  return out + "]";
}
// Item references are objects with an "id", so "Q10" becomes {"id":"Q10"} before statements()
// wraps it. The ids are not escaped.
std::string ids(const std::vector<std::string>& qs) {
  std::vector<std::string> v;
  for (const auto& q : qs) v.push_back(R"({"id":")" + q + R"("})");
  return statements(v);
}
// Same as ids(), but with the key "time". The text is passed on unchanged, so a case must write
// the leading sign itself, as in "+1995-12-15T00:00:00Z".
std::string times(const std::vector<std::string>& ts) {
  std::vector<std::string> v;
  for (const auto& t : ts) v.push_back(R"({"time":")" + t + R"("})");
  return statements(v);
}

// The defaults describe an item that fits a request for "Heat" of 1995, so a test names only the
// fields it is about. An empty imdb drops that property altogether, while an empty list elsewhere
// stays as a property without statements.
struct Item {
  std::vector<std::string> classes = {"Q11424"};
  std::vector<std::string> dates = {"+1995-12-15T00:00:00Z"};
  std::string imdb = "tt0113277";
  std::vector<std::string> genres;
};

// The encyclopedia under "/wp" and the knowledge base under "/wd" of one fake.
struct Wiki {
  // Members are destroyed in reverse order, so the store goes first, while its directory and the
  // server it talks to still exist. Keep the store last.
  std::unique_ptr<FakeService> fake = FakeService::start();
  testing::TempDir dir;
  std::unique_ptr<Metadata> store;

  Wiki() {
    Bases b;
    // Both services have an api.php under "/w", so the two prefixes are what keeps search requests
    // and label requests apart in the answers and in the log.
    b.wikipedia = fake->base() + "/wp";
    b.wikidata = fake->base() + "/wd";
    store = std::make_unique<Metadata>("", dir.path(), b, StandIns{.pause = &testing::noPause()});
    // The image that page() points to by default, needed wherever a test expects a stored poster.
    fake->on("/img/poster.jpg", {.contentType = "image/jpeg", .body = testing::tinyJPEG()});
  }
  // Sets the hits in the order given, which is the order the lookup tries them in. Titles are
  // pasted in unescaped, so they must not hold quotes or backslashes.
  void search(const std::vector<std::string>& titles) {
    std::string hits;
    for (const auto& t : titles) hits += std::string(hits.empty() ? "" : ",") + R"({"title":")" + t + R"("})";
    fake->on("/wp/w/api.php", {.body = R"({"query":{"search":[)" + hits + "]}}"});
  }
  // A page (by its title with blanks as "_") and its summary.
  void page(const std::string& path, const std::string& title, const std::string& item, bool image = true) {
    // The object is left open here so that the image can be added, and is closed when the answer
    // is registered below.
    std::string body = R"({"title":")" + title + R"(","extract":"A heist.","wikibase_item":")" + item + '"';
    if (image) body += R"(,"originalimage":{"source":")" + fake->base() + R"(/img/poster.jpg"})";
    fake->on("/wp/api/rest_v1/page/summary/" + path, {.body = body + "}"});
  }
  void entity(const std::string& id, const Item& it) {
    std::string claims = R"("P31":)" + ids(it.classes) + R"(,"P577":)" + times(it.dates) + R"(,"P136":)" +
                         ids(it.genres);
    // This value is a plain JSON string, not an object, which is why the quotes are added by hand.
    if (!it.imdb.empty()) claims += R"(,"P345":)" + statements({'"' + it.imdb + '"'});
    entityBody(id, R"({"entities":{")" + id + R"(":{"claims":{)" + claims + "}}}}");
  }
  // Separate from entity() so that a test can serve a malformed answer under the same path.
  void entityBody(const std::string& id, std::string body) {
    fake->on("/wd/wiki/Special:EntityData/" + id + ".json", {.body = std::move(body)});
  }
  // Answers with exactly the labels listed, whatever ids are asked for. An id left out is absent
  // from the answer, and an empty list gives an empty "entities" object.
  void labels(const std::vector<std::pair<std::string, std::string>>& l) {
    std::string body;
    for (const auto& [id, label] : l)
      body += std::string(body.empty() ? "" : ",") + '"' + id + R"(":{"labels":{"en":{"value":")" + label + R"("}}})";
    fake->on("/wd/w/api.php", {.body = R"({"entities":{)" + body + "}}"});
  }
  // The standard film: "Heat", its page "Heat (1995 film)", item Q2.
  void heat(const Item& it = {}) {
    // Tests call this first and then register another answer for one of the same paths, which
    // counts on the later one replacing the earlier.
    search({"Heat (1995 film)"});
    page("Heat_(1995_film)", "Heat (1995 film)", "Q2");
    entity("Q2", it);
  }
};

TEST(FetchMovieWiki, BuildsTheRecordOfTheFirstFilmHitThatFits) {
  Wiki w;
  w.search({"Heat (novel)", "Heat (1995 film)"});
  w.page("Heat_(novel)", "Heat (novel)", "Q1");
  // The novel agrees with the request in leading title and year but carries another class than the
  // default film item, so the lookup has to move on to the second hit.
  w.entity("Q1", {.classes = {"Q7725634"}, .dates = {"+1995-01-01T00:00:00Z"}});
  w.page("Heat_(1995_film)", "Heat (1995 American film)", "Q2");
  // The later date comes first on purpose: the record must take the earliest one, 1995-12-15, and
  // not the first in the list.
  w.entity("Q2", {.dates = {"+1996-02-01T00:00:00Z", "+1995-12-15T00:00:00Z"},
                  .genres = {"Q10", "Q11", "Q12", "Q13", "Q14"}});
  // Four labels give three genres. "Crime film" matches despite its capital, "heist film" adds no
  // entry of its own, and "action thriller" shows up only as Action.
  w.labels({{"Q10", "Crime film"}, {"Q11", "heist film"}, {"Q12", "drama film"}, {"Q13", "action thriller"}});

  auto got = w.store->encyclopedia().film("Heat", 1995);
  ASSERT_TRUE(got) << got.error().message();
  // The summary's title is "Heat (1995 American film)", so the closing bracket has been cut off.
  EXPECT_EQ(got->title, "Heat");
  EXPECT_EQ(got->overview, "A heist.");
  EXPECT_EQ(got->released, "1995-12-15");
  EXPECT_EQ(got->year, 1995);
  EXPECT_EQ(got->source, "wikipedia");
  EXPECT_EQ(got->imdb, "tt0113277");
  EXPECT_EQ(got->genres, (std::vector<std::string>{"Crime", "Drama", "Action"}));
  ASSERT_FALSE(got->poster.empty());
  // The poster is kept as a path relative to the store's directory.
  EXPECT_TRUE(std::filesystem::exists(w.dir / got->poster));

  auto search = w.fake->logged("/wp/w/api.php");
  ASSERT_EQ(search.size(), 1u);
  // The asked year and the word "film" are added to the title to steer the search.
  EXPECT_EQ(search[0].q("srsearch"), "Heat 1995 film");
  EXPECT_EQ(search[0].q("srlimit"), "3");
  EXPECT_EQ(search[0].q("action"), "query");
  EXPECT_EQ(search[0].q("list"), "search");
  EXPECT_EQ(search[0].q("format"), "json");
  EXPECT_EQ(search[0].headers["user-agent"], userAgent);
  // A fifth genre id is never asked about.
  auto genres = w.fake->logged("/wd/w/api.php");
  ASSERT_EQ(genres.size(), 1u);
  EXPECT_EQ(genres[0].q("ids"), "Q10|Q11|Q12|Q13");
  EXPECT_EQ(genres[0].q("action"), "wbgetentities");
  EXPECT_EQ(genres[0].q("props"), "labels");
  EXPECT_EQ(genres[0].q("languages"), "en");
}

TEST(FetchMovieWiki, YearsAndTitlesDecideWhichHitFits) {
  const struct {
    std::string name;
    std::string title;
    // 0 means that no year is asked. The query then leaves the number out and the record takes the
    // release year.
    int year;
    std::string page;
    // The bare "1997" shows that a short value is dropped, not read: taken as a year it would be
    // two off from 1995 and the hit would be refused.
    std::vector<std::string> dates;
    bool fits;
    // The year expected in the record, which is the release year where there is one: asked for
    // 1995 and released in 1996 gives 1996. Not read when the hit does not fit.
    int year_;
    std::string search;
  } cases[] = {
      {"released a year later", "Heat", 1995, "Heat (1996 film)", {"+1996-03-01T00:00:00Z"}, true, 1996, "Heat 1995 film"},
      {"released two years later", "Heat", 1995, "Heat (1997 film)", {"+1997-03-01T00:00:00Z"}, false, 0, "Heat 1995 film"},
      {"no release date keeps the asked year", "Heat", 1995, "Heat (film)", {}, true, 1995, "Heat 1995 film"},
      {"a date too short is no date", "Heat", 1995, "Heat (film)", {"1997"}, true, 1995, "Heat 1995 film"},
      {"no year asked takes the release year", "Heat", 0, "Heat (2013 film)", {"+2013-05-01T00:00:00Z"}, true, 2013, "Heat film"},
      {"a word short and no year", "Heat", 0, "Heat Wave (2013 film)", {"+2013-05-01T00:00:00Z"}, false, 0, "Heat film"},
      {"another title", "Heat", 1995, "Cold (1995 film)", {"+1995-12-15T00:00:00Z"}, false, 0, "Heat 1995 film"},
      {"a nationality note", "Heat", 1995, "Heat (American film)", {"+1995-12-15T00:00:00Z"}, true, 1995, "Heat 1995 film"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake for each case starts with an empty log, so the count of one search below holds.
    Wiki w;
    std::string path = c.page;
    // Page paths carry the title with underscores, while the search hit keeps its blanks.
    std::replace(path.begin(), path.end(), ' ', '_');
    w.search({c.page});
    w.page(path, c.page, "Q2", false);
    w.entity("Q2", {.dates = c.dates});
    auto got = w.store->encyclopedia().film(c.title, c.year);
    // Checked before the outcome, so the query is verified for refused hits too.
    ASSERT_EQ(w.fake->logged("/wp/w/api.php").size(), 1u);
    EXPECT_EQ(w.fake->logged("/wp/w/api.php")[0].q("srsearch"), c.search);
    if (!c.fits) {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().is(errNotFound()));
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->year, c.year_);
    EXPECT_TRUE(got->poster.empty());
    EXPECT_TRUE(got->genres.empty());
  }
}

TEST(FetchMovieWiki, SearchFailuresAreReturnedAndHitFailuresSkipped) {
  const struct {
    std::string name;
    std::string failing;  // the path answering with `status`
    int status;
    // A 404 from the search counts as nothing found, while 429 and 500 are passed on as errors. A
    // broken summary or entity just loses the only hit, which also ends as not found.
    bool notFound;      // the answer is errNotFound
    std::string holds;  // else the error holds this
  } cases[] = {
      {"search refused for too many requests", "/wp/w/api.php", 429, false, "429"},
      {"search broken", "/wp/w/api.php", 500, false, "500"},
      {"search not there", "/wp/w/api.php", 404, true, ""},
      {"summary broken", "/wp/api/rest_v1/page/summary/Heat_(1995_film)", 500, true, ""},
      {"entity broken", "/wd/wiki/Special:EntityData/Q2.json", 503, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Wiki w;
    w.heat();
    // The body is valid JSON, so it is the status that makes the request fail.
    w.fake->on(c.failing, {.status = c.status, .body = "{}"});
    auto got = w.store->encyclopedia().film("Heat", 1995);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().is(errNotFound()), c.notFound) << got.error().message();
    if (!c.holds.empty()) {
      EXPECT_NE(got.error().message().find(c.holds), std::string::npos) << got.error().message();
      // The message must name the status without repeating the request's query.
      EXPECT_EQ(got.error().message().find("srsearch"), std::string::npos) << got.error().message();
    }
  }

  // A failing hit only hands over to the next one.
  Wiki w;
  w.search({"Heat (1995 film)", "Heat (film)"});
  w.fake->on("/wp/api/rest_v1/page/summary/Heat_(1995_film)", {.status = 500, .body = "{}"});
  w.page("Heat_(film)", "Heat (film)", "Q3");
  w.entity("Q3", {});
  auto got = w.store->encyclopedia().film("Heat", 1995);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->title, "Heat");
}

TEST(FetchMovieWiki, AtMostThreeHitsAreLookedAt) {
  Wiki w;
  // Only the fourth hit would fit. The fake ignores the requested limit and returns all four, so
  // the lookup itself has to stop after three.
  w.search({"Heat 1", "Heat 2", "Heat 3", "Heat (1995 film)"});
  w.page("Heat_(1995_film)", "Heat (1995 film)", "Q2");
  w.entity("Q2", {});
  auto got = w.store->encyclopedia().film("Heat", 1995);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(errNotFound()));
  // Three summaries were asked for, so the failing hits count towards the limit.
  EXPECT_EQ(w.fake->logged("/wp/api/rest_v1/page/summary/").size(), 3u);
}

TEST(FetchMovieWiki, GenreLabelsAndTheirFailures) {
  const struct {
    std::string name;
    std::vector<std::pair<std::string, std::string>> labels;
    int status;
    // "romantic comedy film" gives Comedy before Romance: the order comes from the genre table and
    // not from the words of the label.
    std::vector<std::string> genres;
  } cases[] = {
      {"a word inside a label", {{"Q10", "anti-war film"}}, 200, {"War"}},
      {"one label, two genres in table order", {{"Q10", "romantic comedy film"}}, 200, {"Comedy", "Romance"}},
      {"upper-case label", {{"Q10", "SCIENCE FICTION FILM"}}, 200, {"Science Fiction"}},
      {"no label known", {}, 200, {}},
      {"labels refused", {{"Q10", "drama film"}}, 500, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Wiki w;
    w.heat({.genres = {"Q10"}});
    w.labels(c.labels);
    // Replaces the labels just set. The film must still be found, only without genres.
    if (c.status != 200) w.fake->on("/wd/w/api.php", {.status = c.status, .body = "{}"});
    auto got = w.store->encyclopedia().film("Heat", 1995);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->genres, c.genres);
  }

  Wiki w;
  EXPECT_TRUE(w.store->encyclopedia().genres({}).empty());
  // With no ids there is nothing to ask, so no request may go out at all.
  EXPECT_TRUE(w.fake->log().empty());
}

TEST(FetchMovieWiki, HostileAnswersNeverCrash) {
  const struct {
    std::string name;
    // Some raw strings here use the delimiter j because a title ending in a bracket and followed
    // by a quote would close a plain raw string early.
    std::string summary;  // "" keeps the standard one
    std::string entity;   // "" keeps the standard one
    // Broken title, item id, class or overall shape costs the hit. With a valid class, a date,
    // imdb id or genre of the wrong kind is merely dropped, and the asked year stands in for the
    // date.
    bool fits;
    std::string title;
  } cases[] = {
      {"markup in the title", R"j({"title":"<i>Heat</i> (1995 film)","wikibase_item":"Q2"})j",  "", true, "Heat"},
      {"invalid UTF-8 in the extract", "{\"title\":\"Heat (1995 film)\",\"extract\":\"a\xff\xfe\",\"wikibase_item\":\"Q2\"}", "", true, "Heat"},
      {"item id that walks up", R"j({"title":"Heat (1995 film)","wikibase_item":"../../Q2"})j",  "", false, ""},
      {"item id of a wrong type", R"j({"title":"Heat (1995 film)","wikibase_item":2})j",  "", false, ""},
      {"summary all nulls", R"({"title":null,"extract":null,"wikibase_item":null,"originalimage":null})", "", false, ""},
      {"summary not an object", "[1,2]", "", false, ""},
      {"summary cut short", R"({"title":"He)", "", false, ""},
      {"claims a text", "", R"({"entities":{"Q2":{"claims":"x"}}})", false, ""},
      {"statements not a list", "", R"({"entities":{"Q2":{"claims":{"P31":{"id":"Q11424"}}}}})", false, ""},
      {"values of wrong kinds", "",
       R"({"entities":{"Q2":{"claims":{"P31":[{"mainsnak":{"datavalue":{"value":{"id":"Q11424"}}}}],)"
       R"("P577":[{"mainsnak":{"datavalue":{"value":{"time":7}}}},{"mainsnak":null}],)"
       R"("P345":[{"mainsnak":{"datavalue":{"value":12}}}],"P136":[{"mainsnak":{"datavalue":{"value":null}}}]}}}})",
       true, "Heat"},
      {"entities null", "", R"({"entities":null})", false, ""},
      {"entity answer not JSON", "", "<html>", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Wiki w;
    w.heat();
    if (!c.summary.empty()) w.fake->on("/wp/api/rest_v1/page/summary/Heat_(1995_film)", {.body = c.summary});
    if (!c.entity.empty()) w.entityBody("Q2", c.entity);
    auto got = w.store->encyclopedia().film("Heat", 1995);
    if (!c.fits) {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().is(errNotFound()));
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->title, c.title);
    // Matters most for the extract with the bytes ff and fe, which never occur in valid UTF-8: the
    // record must still be writable as JSON.
    EXPECT_TRUE(json::encode(*got).has_value());
  }

  // A search answer of the wrong shape is an error, not a crash.
  for (std::string body : {R"({"query":{"search":[{"title":5}]}})", R"({"query":"x"})", "{\"query\":{\"search\":[{\"title\":\"\xc3\"}]}}"}) {
    Wiki w;
    w.fake->on("/wp/w/api.php", {.body = body});
    auto got = w.store->encyclopedia().film("Heat", 1995);
    // Only failure is required here, whichever error it is.
    EXPECT_FALSE(got) << body;
  }
}

media::Info film(std::string title, int year) {
  media::Info i;
  i.Title = std::move(title);
  i.Year = year;
  i.Folder = "films";
  return i;
}

TEST(FetchMovieWiki, TheSyncStoresItsRecordsAndPausesItOnARefusal) {
  Wiki w;
  w.heat();
  w.store->jobs().sync({film("Heat", 1995)}, "");
  // The key is built from the lower-case title and the year.
  auto got = w.store->records().record("movie:heat:1995");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->source, "wikipedia");
  EXPECT_EQ(got->title, "Heat");
  EXPECT_FALSE(got->missing);

  // Too many requests: the first title waits, and the encyclopedia is not asked again
  // in the same run.
  Wiki refused;
  refused.fake->on("/wp/w/api.php", {.status = 429, .body = "{}"});
  refused.store->jobs().sync({film("Heat", 1995), film("Ronin", 1998)}, "");
  // The prefix covers search and summary alike, so one entry means that "Ronin" caused no request
  // after the refusal of "Heat".
  EXPECT_EQ(refused.fake->logged("/wp/").size(), 1u);
  // Neither film has a record, not even one marked as missing, so a refusal is not mistaken for an
  // answer.
  EXPECT_FALSE(refused.store->records().record("movie:heat:1995"));
  EXPECT_FALSE(refused.store->records().record("movie:ronin:1998"));
}

TEST(ClaimValues, ReadsEachKindOfValue) {
  // This is the content of "entities", not the whole answer: claimValues() starts at the map of
  // items.
  auto entities = boost::json::parse(R"({
    "Q2":{"claims":{
      "P31":[{"mainsnak":{"datavalue":{"value":{"id":"Q11424"}}}},{"mainsnak":{"datavalue":{"value":{"id":"Q24869"}}}}],
      "P577":[{"mainsnak":{"datavalue":{"value":{"time":"+1995-12-15T00:00:00Z"}}}},
              {"mainsnak":{"datavalue":{"value":{"time":"-0050-01-01T00:00:00Z"}}}}],
      "P345":[{"mainsnak":{"datavalue":{"value":"tt0113277"}}},{"mainsnak":{"snaktype":"novalue"}},
              {"mainsnak":{"datavalue":{"value":3}}},{"mainsnak":{"datavalue":{"value":{"id":4,"time":"+2000"}}}}]}},
    "Q3":{"claims":null},
    "Q4":"nothing"})");
  const struct {
    std::string item;
    std::string property;
    // A leading "+" is removed from times but a "-" stays. In P345 the statement without a value
    // and the number 3 are skipped, and the last one, whose id is a number, falls back to its time
    // "+2000" and gives "2000".
    std::vector<std::string> values;
  } cases[] = {
      {"Q2", "P31", {"Q11424", "Q24869"}},
      {"Q2", "P577", {"1995-12-15T00:00:00Z", "-0050-01-01T00:00:00Z"}},
      {"Q2", "P345", {"tt0113277", "2000"}},
      {"Q2", "P136", {}},
      {"Q3", "P31", {}},
      {"Q4", "P31", {}},
      {"Q9", "P31", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item + " " + c.property);
    EXPECT_EQ(claimValues(json::Reader(entities), c.item, c.property), c.values);
  }
  // A root that is no object must give an empty list as well.
  const boost::json::value text("text");
  EXPECT_TRUE(claimValues(json::Reader(text), "Q2", "P31").empty());
}

TEST(PathSegment, EscapesAllButUnreservedCharacters) {
  const struct {
    // Dots stay as they are inside a name, but "." and ".." alone are escaped, since URL handling
    // would otherwise resolve them as path steps. Other characters are escaped byte by byte, so
    // "é" becomes %C3%A9. The explicit length 3 keeps the zero byte, at which a plain literal
    // would end.
    std::string in;
    std::string out;
  } cases[] = {
      {"Heat_(1995_film)", "Heat_%281995_film%29"},
      {"AC/DC:_Let_There_Be_Rock", "AC%2FDC%3A_Let_There_Be_Rock"},
      {"Mr._Smith~x-y", "Mr._Smith~x-y"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"Amélie?#", "Am%C3%A9lie%3F%23"},
      {std::string("a\0b", 3), "a%00b"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(pathSegment(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vimbrel::meta
