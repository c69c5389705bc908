// Which series-database entry a series is: country tags, the choice among listed hits
// and among film-database series, and the searches against a stand-in of the series
// database.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "meta/match_fakes.h"
#include "meta/metadata.h"
#include "meta/text.h"

namespace vimbrel::meta {
namespace {

// An empty country, the default, stands for a hit whose country is not known. Such a hit can still
// be picked as long as no country is asked for.
TvHit tv(std::int64_t id, std::string name, std::string premiered, std::string country = "") {
  return TvHit{id, std::move(name), std::move(premiered), std::move(country)};
}

// The original name comes last here so that it can be left out, while TmdbShow holds it third.
// Keep the reordering when a field is added, since the initialiser goes by position.
TmdbShow tmdbShow(std::int64_t id, std::string name, std::string date, double pop, std::string original = "") {
  return TmdbShow{id, std::move(name), std::move(original), std::move(date), pop};
}

// base is the name without its tag, country the code found, and explicitTag tells a bracketed tag
// from a trailing word. UK becomes GB in both forms. In brackets, case and spaces do not matter,
// so "  Shameless ( UK )  " gives "Shameless" and GB. Only the last bracket is examined: "Doctor
// Who (2005) (UK)" keeps its year. Without a tag the name is returned trimmed.
TEST(CountryTag, Table) {
  const struct {
    std::string name;
    CountryTag want;
  } cases[] = {
      {"The Office (US)", {"The Office", "US", true}},
      {"Shameless (uk)", {"Shameless", "GB", true}},
      {"  Shameless ( UK )  ", {"Shameless", "GB", true}},
      {"Skins (Germany)", {"Skins (Germany)", "", false}},
      {"Skins (JP)", {"Skins", "JP", true}},
      {"(US)", {"(US)", "", false}},            // nothing before the tag
      {"   (US)", {"(US)", "", false}},
      {"The Office US", {"The Office", "US", false}},
      {"The Office   UK", {"The Office", "GB", false}},
      {"The Office us", {"The Office us", "", false}},  // a trailing word counts only in capitals
      {"The Office JP", {"The Office JP", "", false}},  // JP is a tag in brackets only
      {"US", {"US", "", false}},
      {"Heroes)", {"Heroes)", "", false}},  // no "(" at all
      {"Doctor Who (2005) (UK)", {"Doctor Who (2005)", "GB", true}},
      {"Doctor Who (2005)", {"Doctor Who (2005)", "", false}},
      {"", {"", "", false}},
  };
  for (const auto& c : cases) {
    const CountryTag got = countryTag(c.name);
    EXPECT_EQ(got.base, c.want.base) << c.name;
    EXPECT_EQ(got.country, c.want.country) << c.name;
    EXPECT_EQ(got.explicitTag, c.want.explicitTag) << c.name;
  }
}

// The brackets of embed[] are percent-encoded, and the parameter is repeated, once for each part
// wanted in the same answer.
TEST(ShowAddress, EmbedsEpisodesAndCast) {
  EXPECT_EQ(showAddress("http://127.0.0.1:9", 526), "http://127.0.0.1:9/shows/526?embed%5B%5D=episodes&embed%5B%5D=cast");
}

// A hit must pass the country, if one is asked for, and lie within one year of the year, if one is
// given. Among those left, the first exact name wins, then the first that contains the words. For
// 2004, hit 1 (2001) is three years off and hit 2 (2005) one, so 2 is picked. For 2003 both are
// two years off, which leaves the special of 2003.
TEST(PickListed, Table) {
  // The order matters: entry 1 stands before entry 2, so a search with neither year nor country
  // settles on 1.
  const std::vector<TvHit> office = {
      tv(1, "The Office", "2001-07-09", "GB"),
      tv(2, "The Office", "2005-03-24", "US"),
      tv(3, "The Office Christmas Special", "2003-12-26", "GB"),
      tv(4, "Office Ladies", "2019-10-16", ""),
  };
  const struct {
    std::string name;
    int year;
    std::string country;
    std::int64_t want;
  } cases[] = {
      {"The Office", 0, "", 1},
      {"The Office", 0, "US", 2},
      {"The Office", 0, "GB", 1},
      {"The Office", 2004, "", 2},  // within one year
      {"The Office", 2003, "", 3},  // no exact hit fits the year: the first fitting one
      {"The Office", 2010, "", 0},
      {"The Office", 0, "IL", 0},
      {"Office Ladies", 2019, "", 4},
      {"Ladies", 0, "", 0},      // one contained word needs a year
      {"Ladies", 2019, "", 4},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pickListed(office, c.name, c.year, c.country), c.want) << c.name << " " << c.year << " " << c.country;

  // The first exact hit beats an earlier one that only contains the words.
  EXPECT_EQ(pickListed({tv(5, "Skins Redux", "2007-01-01"), tv(6, "Skins", "2007-01-25")}, "Skins", 2007, ""), 6);
  // A hit with no usable id or no premiere date under a year is passed over.
  EXPECT_EQ(pickListed({tv(0, "Skins", "2007-01-25"), tv(7, "Skins", ""), tv(8, "Skins", "2007")}, "Skins", 2007, ""), 8);
  // 0 means no pick, for an empty list as for one without a fitting hit. That is also why an entry
  // with id 0 can never be chosen.
  EXPECT_EQ(pickListed({}, "Skins", 0, ""), 0);
}

// A name unrelated to the title drops out first, however well its year fits: "Money Heist" of 2017
// loses to the entry whose original name matches. A fitting year then ranks above an exact name,
// that above popularity, and a tie leaves the earlier entry. At least one of year and exact name
// must fit. A title in another script cannot be compared by its words, so there the year decides:
// 2007 gives entry 7.
TEST(PickShow, Table) {
  const struct {
    std::string name;
    std::string title;
    int year;
    std::vector<TmdbShow> results;
    std::int64_t want;
  } cases[] = {
      {"year beats exact", "The Office", 2005,
       {tmdbShow(1, "The Office", "2001-07-09", 50), tmdbShow(2, "The Office US", "2005-03-24", 10)}, 2},
      {"exact beats popularity", "The Office", 2005,
       {tmdbShow(1, "The Office Extra", "2005-01-01", 90), tmdbShow(2, "The Office", "2005-03-24", 10)}, 2},
      {"popularity among equals", "The Office", 0,
       {tmdbShow(1, "The Office", "2001-07-09", 20), tmdbShow(2, "The Office", "2005-03-24", 30)}, 2},
      {"earlier stays on equal popularity", "The Office", 0,
       {tmdbShow(1, "The Office", "2001-07-09", 30), tmdbShow(2, "The Office", "2005-03-24", 30)}, 1},
      {"exact with the wrong year still counts", "Skins", 2030, {tmdbShow(3, "Skins", "2007-01-25", 5)}, 3},
      {"neither year nor exact", "Skins", 2030, {tmdbShow(3, "Skins Redux", "2007-01-25", 5)}, 0},
      {"no first-air date is yearOK", "Skins", 2007,
       {tmdbShow(3, "Skins", "1990-01-01", 99), tmdbShow(9, "Skins", "", 1)}, 9},
      {"original name", "Haus des Geldes", 2017,
       {tmdbShow(4, "Money Heist", "2017-05-02", 80, "La casa de papel"),
        tmdbShow(5, "Money Heist Korea", "2022-06-24", 90, "Haus des Geldes")}, 5},
      {"another script by its year", "הבורר", 2007,
       {tmdbShow(6, "The Arbitrator", "2012-01-01", 9), tmdbShow(7, "The Arbitrator", "2007-11-01", 3)}, 7},
      {"unrelated", "Skins", 2007, {tmdbShow(8, "Heroes", "2007-01-01", 99)}, 0},
      {"no usable id", "Skins", 2007, {tmdbShow(0, "Skins", "2007-01-01", 99)}, 0},
      {"none", "Skins", 2007, {}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(pickShow(c.title, c.year, c.results), c.want) << c.name;
}

// ---- against the series database ----------------------------------------------------------

using testfakes::Databases;
using testfakes::Series;
using Requests = std::vector<std::string>;

// Remakes that share a name in two countries, a series of its own named with a country
// word, and a series whose one best hit is an older one of that name.
void catalogue(Databases& db) {
  // These calls only make entries available by id. A search finds nothing until a test names its
  // answer with listed() or single(), so each case controls what either search returns.
  db.series(1, {"The Office", "2001-07-09", "GB"});
  db.series(2, {"The Office", "2005-03-24", "US"});
  // This series really carries the country word in its name. It is the reason "The Office US" is
  // first searched as written and split into name and country only after that fails.
  db.series(3, {"The Office US", "2012-01-01", "US"});
  db.series(10, {"Shameless", "2004-01-13", "GB"});
  db.series(11, {"Shameless", "2011-01-09", "US"});
  db.series(20, {"Skins", "2007-01-25", "GB"});
  db.series(21, {"Skins", "2011-01-17", "US"});
  db.series(22, {"Skins", "2019-02-01", "DE", true});  // streamed: its country is the web channel's
  db.series(30, {"Heartstopper", "2022-04-22", "GB", true});
}

// A bracketed tag asks the list first, by the bare name, and falls back on a single search with
// the full name. A trailing country word in capitals does the reverse. A name without a recognised
// tag gets the single search alone. For "The Office (US)" with entries 1 and 2 listed, the tag
// rules out the GB one, and entry 2 is then fetched by its id.
TEST(SeriesLookup, CountryTagsAndTheRightSearchesInOrder) {
  const struct {
    std::string name;
    int year;
    // Search text and the ids its list search answers, in that order. A text not named here gets
    // no hits.
    std::vector<std::pair<std::string, std::vector<std::int64_t>>> lists;
    // Search text and the one id its single search answers. That answer is already the full
    // series, so no "show:" request follows it.
    std::vector<std::pair<std::string, std::int64_t>> singles;
    std::string wantTitle;  // "" = not found
    std::string wantReleased;
    // The whole sequence expected. An extra request, or the right ones in another order, fails the
    // case.
    Requests sent;
  } cases[] = {
      {"The Office (US)", 0, {{"The Office", {1, 2}}}, {}, "The Office", "2005-03-24",
       {"list:The Office", "show:2"}},
      {"The Office (US)", 0, {{"The Office", {1}}}, {{"The Office (US)", 2}}, "The Office", "2005-03-24",
       {"list:The Office", "single:The Office (US)"}},
      {"The Office (US)", 0, {}, {}, "", "", {"list:The Office", "single:The Office (US)"}},
      {"Shameless (uk)", 0, {{"Shameless", {11, 10}}}, {}, "Shameless", "2004-01-13", {"list:Shameless", "show:10"}},
      {"Skins (DE)", 2019, {{"Skins", {20, 21, 22}}}, {}, "Skins", "2019-02-01", {"list:Skins", "show:22"}},
      {"The Office US", 0, {{"The Office", {1, 2}}}, {{"The Office US", 3}}, "The Office US", "2012-01-01",
       {"single:The Office US"}},
      {"The Office US", 0, {{"The Office", {1, 2}}}, {}, "The Office", "2005-03-24",
       {"single:The Office US", "list:The Office", "show:2"}},
      {"The Office US", 0, {}, {}, "", "", {"single:The Office US", "list:The Office"}},
      {"The Office us", 0, {{"The Office", {1, 2}}}, {{"The Office us", 1}}, "The Office", "2001-07-09",
       {"single:The Office us"}},
      {"Skins (Germany)", 0, {{"Skins", {22}}}, {{"Skins (Germany)", 20}}, "Skins", "2007-01-25",
       {"single:Skins (Germany)"}},
      {"Skins (Germany)", 0, {{"Skins", {22}}}, {}, "", "", {"single:Skins (Germany)"}},
  };
  for (const auto& c : cases) {
    Databases db;
    catalogue(db);
    for (const auto& [q, ids] : c.lists) db.listed(q, ids);
    for (const auto& [q, id] : c.singles) db.single(q, id);
    auto got = db.store->matcher().show(c.name, c.year, "");
    const std::string label = c.name + " / " + std::to_string(c.sent.size());
    if (c.wantTitle.empty()) {
      ASSERT_FALSE(got) << label;
      // A miss must be told apart from a failure, since the sync records a miss as missing but
      // asks again sooner after a failure.
      EXPECT_TRUE(got.error().is(errNotFound())) << label << ": " << got.error().message();
    } else {
      ASSERT_TRUE(got) << label << ": " << got.error().message();
      EXPECT_EQ(got->title, c.wantTitle) << label;
      EXPECT_EQ(got->released, c.wantReleased) << label;
      EXPECT_EQ(got->source, "tvmaze") << label;
    }
    // Compared for misses as well: a title not found must have gone through both searches where
    // its form calls for both.
    EXPECT_EQ(db.seriesRequests(), c.sent) << label;
  }
}

// The key argument is empty, and nothing resembling one may reach this database, neither as a
// parameter nor as a header.
TEST(SeriesLookup, SearchesAskForEpisodesAndCastWithoutAKey) {
  Databases db;
  catalogue(db);
  db.single("Heartstopper", 30);
  auto got = db.store->matcher().show("Heartstopper", 2022, "");
  ASSERT_TRUE(got) << got.error().message();
  // The episodes come with the single search's own answer, thanks to the embedding asked for in
  // the request.
  EXPECT_EQ(got->episodes.count("1-1"), 1u);
  const auto reqs = db.tvmaze->logged("/singlesearch/shows");
  // Exactly one request must be there before reqs[0] is read.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].q("q"), "Heartstopper");
  // The parameter appears twice under one name, so its occurrences are counted instead of reading
  // a single value.
  EXPECT_EQ(reqs[0].query.count("embed[]"), 2u);
  EXPECT_FALSE(reqs[0].has("api_key"));
  EXPECT_EQ(reqs[0].headers.count("authorization"), 0u);
  EXPECT_EQ(reqs[0].headers.at("user-agent"), userAgent);
}

// The single search answers the series of 2007 throughout. For 2019 it is twelve years off, and
// the list offers entry 22. For 2015 the listed years 2007, 2011 and 2019 are all at least four
// off, so the first answer is kept. 2008 is one year away and needs no list, and without a year
// there is nothing to compare.
TEST(SeriesLookup, SingleSearchFarFromTheYearGoesToTheList) {
  const struct {
    std::string name;
    int year;
    std::vector<std::int64_t> list;
    std::string wantReleased;
    Requests sent;
  } cases[] = {
      {"replaced by the listed pick", 2019, {20, 21, 22}, "2019-02-01", {"single:Skins", "list:Skins", "show:22"}},
      {"kept when the list has none", 2015, {20, 21, 22}, "2007-01-25", {"single:Skins", "list:Skins"}},
      {"within one year: no list", 2008, {20, 21, 22}, "2007-01-25", {"single:Skins"}},
      {"no year: no list", 0, {20, 21, 22}, "2007-01-25", {"single:Skins"}},
  };
  for (const auto& c : cases) {
    Databases db;
    catalogue(db);
    db.single("Skins", 20);
    db.listed("Skins", c.list);
    auto got = db.store->matcher().show("Skins", c.year, "");
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(got->released, c.wantReleased) << c.name;
    EXPECT_EQ(db.seriesRequests(), c.sent) << c.name;
  }
}

// A failing search must not pass for one that found nothing, or a fault of the database would
// settle the title as missing.
TEST(SeriesLookup, ErrorsArePassedOn) {
  // The list search fails after the single one answered a series too far off.
  {
    Databases db;
    catalogue(db);
    db.single("Skins", 20);
    // Only the list search is made to fail; other paths fall through to the usual answers, so the
    // single search still gives entry 20.
    db.tvmaze->route([](const testing::FakeService::Request& r) -> std::optional<testing::FakeService::Answer> {
      if (r.path == "/search/shows") return testfakes::jsonAnswer("{}", 502);
      return std::nullopt;
    });
    // The series of 2007 is already in hand, but it would be kept only if the list had answered
    // with nothing better. As the list failed, the error is returned instead.
    auto got = db.store->matcher().show("Skins", 2019, "");
    ASSERT_FALSE(got);
    EXPECT_FALSE(got.error().is(errNotFound()));
  }
  // A trailing country word: the single search misses, the list search fails.
  {
    // No catalogue is loaded, so the single search misses and the lookup goes on to the list.
    Databases db;
    db.tvmaze->route([](const testing::FakeService::Request& r) -> std::optional<testing::FakeService::Answer> {
      if (r.path == "/search/shows") return testfakes::jsonAnswer("{}", 500);
      return std::nullopt;
    });
    auto got = db.store->matcher().show("The Office US", 0, "");
    ASSERT_FALSE(got);
    // The status in the message shows that the list's failure is reported and not the earlier
    // miss.
    EXPECT_NE(got.error().message().find("500"), std::string::npos) << got.error().message();
  }
  // An explicit tag: a failing list search is the answer; no single search follows.
  {
    Databases db;
    db.tvmaze->failAll(503);
    auto got = db.store->matcher().show("The Office (US)", 0, "");
    ASSERT_FALSE(got);
    EXPECT_FALSE(got.error().is(errNotFound()));
    // The one request also shows that the failed search is not repeated within the lookup.
    EXPECT_EQ(db.seriesRequests(), Requests{"list:The Office"});
  }
  // showListed with no fitting hit: not found.
  {
    Databases db;
    catalogue(db);
    db.listed("Skins", {20});
    // The one listed hit is from GB and IL is asked for, so a non-empty list still ends as not
    // found.
    auto got = db.store->matcher().showListed("Skins", 0, "IL", "");
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is(errNotFound()));
  }
}

// notFound separates two results. An answer that can be read but has no fitting hit is a miss, and
// that includes null entries and a name with invalid UTF-8. An answer of the wrong type or cut
// short is an error.
TEST(SeriesLookup, BadAnswersNeverCrash) {
  const struct {
    std::string name;
    std::string path;
    std::string body;
    bool notFound;
  } cases[] = {
      {"list not an array", "/search/shows", R"({"show":{}})", false},
      {"list hit of the wrong type", "/search/shows", R"([{"show":{"id":"2","name":"The Office"}}])", false},
      {"list of nulls", "/search/shows", R"([null,{"show":null},{"show":{"id":2,"name":null,"network":null}}])", true},
      {"list with invalid UTF-8", "/search/shows", "[{\"show\":{\"id\":2,\"name\":\"The \xff Office\"}}]", true},
      {"list cut short", "/search/shows", R"([{"show":{"id":2,)", false},
  };
  for (const auto& c : cases) {
    Databases db;
    db.tvmaze->route([&](const testing::FakeService::Request& r) -> std::optional<testing::FakeService::Answer> {
      if (r.path == c.path) return testfakes::jsonAnswer(c.body);
      return std::nullopt;
    });
    // Calls the list step directly, so that no single search comes between the bad answer and the
    // result.
    auto got = db.store->matcher().showListed("The Office", 0, "US", "");
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().is(errNotFound()), c.notFound) << c.name << ": " << got.error().message();
  }

  // A long but well-formed list. Each hit has the wanted year 2005 and the name "Other", so the
  // name is the sole ground for turning it down.
  std::string huge = "[";
  // The comma goes before each element but the first. Ids start at 100, so no hit could be
  // mistaken for the 0 expected below.
  for (int i = 0; i < 20000; ++i) huge += std::string(i ? "," : "") + R"({"show":{"id":)" + std::to_string(i + 100) + R"(,"name":"Other","premiered":"2005-01-01"}})";
  huge += "]";
  Databases db;
  db.tvmaze->route([&](const testing::FakeService::Request& r) -> std::optional<testing::FakeService::Answer> {
    if (r.path == "/search/shows") return testfakes::jsonAnswer(huge);
    return std::nullopt;
  });
  auto got = db.store->matcher().listedShow("The Office", 2005, "");
  ASSERT_TRUE(got) << got.error().message();
  // listedShow reports no pick as a success holding 0, whereas showListed turns the same outcome
  // into a not-found error.
  EXPECT_EQ(*got, 0);

  // A single search that answers a series of the wrong shape.
  Databases single;
  // Valid JSON whose id is text and whose name is a number. It has to end as an error, not as a
  // series with empty fields and not as a miss.
  single.tvmaze->route([](const testing::FakeService::Request& r) -> std::optional<testing::FakeService::Answer> {
    if (r.path == "/singlesearch/shows") return testfakes::jsonAnswer(R"({"id":"x","name":5})");
    return std::nullopt;
  });
  auto bad = single.store->matcher().show("Skins", 0, "");
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().is(errNotFound()));
}

}  // namespace
}  // namespace vimbrel::meta
