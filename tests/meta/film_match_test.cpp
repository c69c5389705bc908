// Which film-database entry a film is: the hit test, the picks, the deep-search steps,
// and the searches against a stand-in of the film database.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "meta/match_internal.h"
#include "meta/store.h"

namespace vimbrel::meta {
namespace {

TmdbHit hit(std::int64_t id, std::string title, std::string date, std::string original = "") {
  return TmdbHit{id, std::move(title), std::move(original), std::move(date)};
}

Ask ask(std::string title, int year, std::string folder = "") {
  Ask a;
  a.key = "movie:" + title + ":" + std::to_string(year);
  a.title = std::move(title);
  a.year = year;
  a.folder = std::move(folder);
  return a;
}

// ---- the hit test and the picks ---------------------------------------------------------

TEST(FilmHits, MovieHitOK) {
  const struct {
    std::string title;
    int year;
    TmdbHit h;
    bool want;
  } cases[] = {
      {"Up", 2009, hit(1, "Up", "2009-05-28"), true},
      {"Up", 2009, hit(1, "Up", "1990-01-01"), true},
      {"Up", 2009, hit(1, "Up in the Air", "2009-09-05"), true},
      {"Up", 2009, hit(1, "Up in the Air", "2010-01-01"), false},
      {"Up", 2009, hit(1, "Up in the Air", ""), false},
      {"Amelie", 2001, hit(1, "Amélie", "2001-04-25", "Le Fabuleux Destin d'Amélie Poulain"), true},
      {"Le Fabuleux Destin d'Amélie Poulain", 2001, hit(1, "Amélie", "2001-04-25", "Le Fabuleux Destin d'Amélie Poulain"), true},
      // Another script: the year alone decides.
      {"הבית", 2010, hit(1, "The House", "2010-03-01"), true},
      {"הבית", 2010, hit(1, "The House", "2011-03-01"), false},
      {"הבית", 0, hit(1, "The House", "2010-03-01"), false},
      {"Heat", 1995, hit(1, "Heat", "19"), true},  // a short date reads as no year
      {"", 1995, hit(1, "", "1995-01-01"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(movieHitOK(c.title, c.year, c.h), c.want) << c.title << " / " << c.h.title;
}

TEST(FilmHits, ExactPick) {
  const std::vector<TmdbHit> hits = {
      hit(1, "Dune", "1984-12-14"),
      hit(2, "Dune Drifter", "2020-01-01"),
      hit(3, "Dune", "2021-09-15"),
      hit(4, "Other", "2020-01-01", "Dune"),  // the original title counts
      hit(5, "Dune", ""),
  };
  const struct {
    std::string title;
    int year;
    int gap;
    std::int64_t want;
  } cases[] = {
      {"Dune", 2021, 3, 3},   // distance 0
      {"Dune", 2019, 3, 4},   // 4 is one year off, 3 two
      {"Dune", 1986, 3, 1},
      {"Dune", 2000, 3, 0},   // none within the gap
      {"Dune", 2000, -1, 1},  // no gap: every distance is 0, the first wins
      {"Dune", 0, 3, 1},
      {"Dune Drifter", 2030, -1, 2},
      {"Arrakis", 2021, 3, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(match::exactPick(c.title, c.year, c.gap, hits), c.want) << c.title << " " << c.year << " " << c.gap;
}

TEST(FilmHits, PartPickAndStandardPick) {
  const std::vector<TmdbHit> hits = {
      hit(0, "Amélie", "2001-04-25"),  // no usable id
      hit(7, "Amélie", "2003-01-01"),
      hit(8, "Amélie", "2001-04-25"),
      hit(9, "Le Fabuleux Destin d'Amélie Poulain", "2001-04-25"),
  };
  EXPECT_EQ(match::partPick("Amélie", 2001, hits), 8);
  EXPECT_EQ(match::partPick("Amélie", 2002, hits), 7);  // within one year
  EXPECT_EQ(match::partPick("Amélie", 0, hits), 0);     // one word and no year: too weak
  EXPECT_EQ(match::partPick("Le Fabuleux Destin d'Amélie Poulain", 0, hits), 9);
  EXPECT_EQ(match::partPick("הבית", 2001, hits), 8);  // another script: the year only
  EXPECT_EQ(match::partPick("הבית", 0, hits), 0);
  EXPECT_EQ(match::standardPick("Amelie", 1990, hits), 7);  // same words, any year
  EXPECT_EQ(match::standardPick("Nothing", 2001, hits), 0);
  EXPECT_EQ(match::standardPick("Amélie", 2001, {}), 0);
}

// ---- the parts of a name and the steps of a deep search ---------------------------------

TEST(FilmSteps, SplitParts) {
  using P = std::vector<std::string>;
  const struct {
    std::string title;
    P want;
  } cases[] = {
      {"Amélie (Le Fabuleux Destin d'Amélie Poulain)", {"Le Fabuleux Destin d'Amélie Poulain", "Amélie"}},
      {"הבית - The House", {"The House", "הבית"}},
      {"Léon \u2013 The Professional", {"Léon", "The Professional"}},
      {"Léon \u2014 The Professional", {"Léon", "The Professional"}},
      {"Léon\u2014The Professional", {}},  // a dash without blanks joins
      {"Nikita (La Femme Nikita) (Cut)", {"La Femme Nikita", "Cut", "Nikita"}},
      {"Face (Face)", {"Face"}},
      {"Alien - Alien", {"Alien"}},
      {"(Untitled)", {}},  // the part is the whole title
      {"X - !!! - Y", {"X", "Y"}},
      {"Broken (title", {}},
      {"A ) b ( c", {}},
      {"Heat", {}},
      {"", {}},
      {"Bad\xff (Good \xfe Film)", {"Good \xfe Film", "Bad\xff"}},
      {"Bad \xff - (\xfe)", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitParts(c.title), c.want) << c.title;
}

using Sent = std::vector<std::pair<std::string, int>>;

Sent sent(const std::vector<Step>& steps) {
  Sent out;
  for (const auto& s : steps) out.emplace_back(s.query, s.year);
  return out;
}

TEST(FilmSteps, StepsInOrder) {
  const struct {
    Ask a;
    Sent want;
  } cases[] = {
      {ask("Blade Runner", 2049), {{"Blade Runner", 0}, {"Blade Runner 2049", 0}}},
      {ask("Heat 1080p", 1995), {{"Heat 1080p", 0}, {"Heat 1080p 1995", 0}, {"Heat", 1995}}},
      {ask("Heat 1080p x264", 0), {{"Heat 1080p", 0}}},
      {ask("Heat [X264]", 0), {{"Heat", 0}}},
      {ask("x264", 0), {}},
      {ask("Heat", 0), {}},
      {ask("Amélie (Le Fabuleux Destin d'Amélie Poulain)", 2001),
       {{"Amélie (Le Fabuleux Destin d'Amélie Poulain)", 0},
        {"Amélie (Le Fabuleux Destin d'Amélie Poulain) 2001", 0},
        {"Le Fabuleux Destin d'Amélie Poulain", 2001},
        {"Amélie", 2001}}},
      {ask("הבית", 2010), {}},
      {ask("הבית - The House", 2010), {{"The House", 2010}, {"הבית", 2010}}},
  };
  for (const auto& c : cases) EXPECT_EQ(sent(filmSteps(c.a, {})), c.want) << c.a.title;
}

TEST(FilmSteps, FolderStep) {
  const struct {
    std::string name;
    Ask a;
    FolderTitleResult folder;
    Sent want;
  } cases[] = {
      {"folder gives the year", ask("Heat", 0, "Heat (1995)"), {"Heat", 1995, true}, {{"Heat", 1995}}},
      {"folder gives other words", ask("hd-heat", 0, "Heat"), {"Heat", 0, true}, {{"Heat", 0}}},
      {"folder says the same", ask("Heat", 1995, "Heat (1995)"), {"Heat", 0, true},
       {{"Heat", 0}, {"Heat 1995", 0}}},
      {"folder not read", ask("Heat", 0, "Season 1"), {"", 0, false}, {}},
      {"folder read but empty", ask("Heat", 0, "x"), {"", 1995, true}, {}},
      {"steps order", ask("Heat 1080p", 1995, "Heat.1995"), {"Heat", 1996, true},
       {{"Heat 1080p", 0}, {"Heat 1080p 1995", 0}, {"Heat", 1996}, {"Heat", 1995}}},
  };
  for (const auto& c : cases) {
    std::string asked;
    const FolderTitleFunc f = [&](const std::string& folder) {
      asked = folder;
      return c.folder;
    };
    EXPECT_EQ(sent(filmSteps(c.a, f)), c.want) << c.name;
    EXPECT_EQ(asked, c.a.folder) << c.name;
  }
  // No folder name: the reader is not asked.
  bool called = false;
  const FolderTitleFunc f = [&](const std::string&) {
    called = true;
    return FolderTitleResult{"Heat", 1995, true};
  };
  EXPECT_TRUE(filmSteps(ask("Heat", 0, ""), f).empty());
  EXPECT_FALSE(called);
}

TEST(FilmSteps, PicksOfTheSteps) {
  // Blade Runner read with the year 2049: the first step finds only the 1982 film, too
  // far off; the second takes the film whose name holds the number.
  const auto steps = filmSteps(ask("Blade Runner", 2049), {});
  ASSERT_EQ(steps.size(), 2u);
  const std::vector<TmdbHit> first = {hit(78, "Blade Runner", "1982-06-25")};
  const std::vector<TmdbHit> second = {hit(1, "Blade Runner 2049 Making Of", "2017-01-01"),
                                       hit(335984, "Blade Runner 2049", "2017-10-04"),
                                       hit(3, "Blade Runner 2049", "2018-10-04")};
  EXPECT_EQ(steps[0].pick(first), 0);
  EXPECT_EQ(steps[1].pick(second), 335984);
  EXPECT_EQ(steps[0].pick({hit(78, "Blade Runner", "2046-06-25")}), 78);  // within three years
}

}  // namespace
}  // namespace vimbrel::meta
