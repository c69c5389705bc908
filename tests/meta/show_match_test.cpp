// Which series-database entry a series is: country tags, the choice among listed hits
// and among film-database series, and the searches against a stand-in of the series
// database.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "meta/store.h"

namespace vimbrel::meta {
namespace {

TvHit tv(std::int64_t id, std::string name, std::string premiered, std::string country = "") {
  return TvHit{id, std::move(name), std::move(premiered), std::move(country)};
}

TmdbShow tmdbShow(std::int64_t id, std::string name, std::string date, double pop, std::string original = "") {
  return TmdbShow{id, std::move(name), std::move(original), std::move(date), pop};
}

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

TEST(ShowAddress, EmbedsEpisodesAndCast) {
  EXPECT_EQ(showAddress("http://127.0.0.1:9", 526), "http://127.0.0.1:9/shows/526?embed%5B%5D=episodes&embed%5B%5D=cast");
}

TEST(PickListed, Table) {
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
  EXPECT_EQ(pickListed({}, "Skins", 0, ""), 0);
}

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

}  // namespace
}  // namespace vimbrel::meta
