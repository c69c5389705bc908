// Which film-database entry a film is: the hit test, the picks, the deep-search steps,
// and the searches against a stand-in of the film database.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "media/names.h"
#include "meta/match_internal.h"
#include "meta/match_fakes.h"
#include "meta/metadata.h"
#include "meta/text.h"

namespace vimbrel::meta {
namespace {

// Checks how a film's name and year lead to one film-database id. The first tests call the pure
// pieces directly: the hit test, the picks over fixed hit lists, the splitting of a title, and
// filmSteps, which turns an Ask into an ordered list of queries that each carry their own pick.
// The later tests run the matcher's film and deepFilm against a Databases fake. Its answers must
// be scripted before the call, and its request log is compared afterwards, so the order and number
// of searches are part of what is tested.
TmdbHit hit(std::int64_t id, std::string title, std::string date, std::string original = "") {
  return TmdbHit{id, std::move(title), std::move(original), std::move(date)};
}

// The key is built before the title is moved out of the parameter; with the two lines swapped it
// would be made from a moved-from string. ask("Heat", 1995) gets the key "movie:Heat:1995". Year 0
// stands for an unknown year, and an empty folder for no folder name.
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
  // Equal titles pass whatever the year, so Up from 1990 fits a request for 2009. A single word
  // merely contained in a longer title needs the same year: Up in the Air passes with 2009 and
  // fails with 2010 or with no date. Accents are ignored, and the original title counts as much as
  // the title. An empty title fits nothing, not even another empty one.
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
  // List order matters here, because the first hit wins a tie. Hit 4 can match Dune only through
  // its original title, and hit 5 has no date to measure a distance from.
  const std::vector<TmdbHit> hits = {
      hit(1, "Dune", "1984-12-14"),
      hit(2, "Dune Drifter", "2020-01-01"),
      hit(3, "Dune", "2021-09-15"),
      hit(4, "Other", "2020-01-01", "Dune"),  // the original title counts
      hit(5, "Dune", ""),
  };
  // The gap is the largest allowed distance in years, and a result of 0 means no pick. For 2019
  // the distances are 35 for hit 1, 2 for hit 3 and 1 for hit 4, so 4 wins. For 2000 they are 16,
  // 21 and 20, all beyond 3, and the undated hit 5 is not taken either. An asked year of 0 behaves
  // like gap -1: the first equal title wins.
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
  // The first entry fits both title and year for 2001 but has id 0, which is also the result for
  // no pick, so it has to be passed over.
  const std::vector<TmdbHit> hits = {
      hit(0, "Amélie", "2001-04-25"),  // no usable id
      hit(7, "Amélie", "2003-01-01"),
      hit(8, "Amélie", "2001-04-25"),
      hit(9, "Le Fabuleux Destin d'Amélie Poulain", "2001-04-25"),
  };
  // Hit 7 is from 2003, two years off, so the pick goes on to 8.
  EXPECT_EQ(match::partPick("Amélie", 2001, hits), 8);
  // Hits 7 and 8 are both one year away from 2002; the earlier in the list wins.
  EXPECT_EQ(match::partPick("Amélie", 2002, hits), 7);  // within one year
  EXPECT_EQ(match::partPick("Amélie", 0, hits), 0);     // one word and no year: too weak
  // Several words equal to the whole title are strong enough evidence without a year, unlike the
  // single word above.
  EXPECT_EQ(match::partPick("Le Fabuleux Destin d'Amélie Poulain", 0, hits), 9);
  EXPECT_EQ(match::partPick("הבית", 2001, hits), 8);  // another script: the year only
  EXPECT_EQ(match::partPick("הבית", 0, hits), 0);
  // Hit 7 comes before 8 with the same words, and the year 1990 changes nothing.
  EXPECT_EQ(match::standardPick("Amelie", 1990, hits), 7);  // same words, any year
  EXPECT_EQ(match::standardPick("Nothing", 2001, hits), 0);
  EXPECT_EQ(match::standardPick("Amélie", 2001, {}), 0);
}

// ---- the parts of a name and the steps of a deep search ---------------------------------

TEST(FilmSteps, SplitParts) {
  using P = std::vector<std::string>;
  // Bracketed parts come first, in their order, followed by the text outside the brackets; parts
  // around a dash keep their reading order. A repeated part is given once, and a part without
  // letters or digits, such as the exclamation marks, is dropped. Unbalanced brackets yield no
  // parts. Bytes that are not valid UTF-8 stay as they are inside a part that is kept.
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

// Reduces each step to its query and year so that lists can be compared with ==. The picks are
// left out here and are checked in PicksOfTheSteps.
Sent sent(const std::vector<Step>& steps) {
  Sent out;
  for (const auto& s : steps) out.emplace_back(s.query, s.year);
  return out;
}

TEST(FilmSteps, StepsInOrder) {
  // With a known year the title is first searched without it, then with the year joined to the
  // words and no year sent; Blade Runner and 2049 give "Blade Runner 2049" with year 0. Next comes
  // the title without its junk word, then its parts, both with the asked year. Without a year the
  // first two steps fall away. The Hebrew rows do not get them either, even with 2010 known. A
  // title that is nothing but junk leaves no words to search.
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
  for (const auto& c : cases) EXPECT_EQ(sent(filmSteps(c.a, nullFolderTitles())), c.want) << c.a.title;
}

TEST(FilmSteps, FolderStep) {
  // The folder result holds title, year and whether the name could be read. A failed read or an
  // empty title adds no step, and neither does a folder that repeats a search already listed. In
  // the last row the reader's 1996 tells the folder step apart from the junk step, which keeps the
  // asked 1995, and shows that the folder goes before it.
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
    TestFolderTitles f;
    // Notes the argument, so the test also proves that the folder name reaches the reader
    // unchanged.
    f.read = [&](const std::string& folder) {
      asked = folder;
      return c.folder;
    };
    EXPECT_EQ(sent(filmSteps(c.a, f)), c.want) << c.name;
    EXPECT_EQ(asked, c.a.folder) << c.name;
  }
  // No folder name: the reader is not asked.
  bool called = false;
  TestFolderTitles f;
  // This reader would give a usable title and year, so an empty step list can only mean that its
  // answer was not used.
  f.read = [&](const std::string&) {
    called = true;
    return FolderTitleResult{"Heat", 1995, true};
  };
  EXPECT_TRUE(filmSteps(ask("Heat", 0, ""), f).empty());
  EXPECT_FALSE(called);
}

TEST(FilmSteps, PicksOfTheSteps) {
  // Blade Runner read with the year 2049: the first step finds only the 1982 film, too
  // far off; the second takes the film whose name holds the number.
  const auto steps = filmSteps(ask("Blade Runner", 2049), nullFolderTitles());
  // A fatal check, because both steps are indexed below.
  ASSERT_EQ(steps.size(), 2u);
  const std::vector<TmdbHit> first = {hit(78, "Blade Runner", "1982-06-25")};
  // Hit 1 holds the right words but more besides, so it is not an exact title. The two exact ones
  // are 32 and 31 years from 2049; a pick by nearest year would take 3. This step's pick ignores
  // the year, since the number now belongs to the name, and the first exact title wins.
  const std::vector<TmdbHit> second = {hit(1, "Blade Runner 2049 Making Of", "2017-01-01"),
                                       hit(335984, "Blade Runner 2049", "2017-10-04"),
                                       hit(3, "Blade Runner 2049", "2018-10-04")};
  // 1982 is 67 years from 2049, far beyond the gap of three.
  EXPECT_EQ(steps[0].pick(first), 0);
  EXPECT_EQ(steps[1].pick(second), 335984);
  // 2046 is exactly three years off, so the limit itself still counts as within.
  EXPECT_EQ(steps[0].pick({hit(78, "Blade Runner", "2046-06-25")}), 78);  // within three years
}

// ---- against the film database ----------------------------------------------------------

using testfakes::Databases;
using testfakes::Film;
using Searches = std::vector<std::pair<std::string, int>>;

// A key of this form travels as the api_key query parameter, which is why an error text that
// quoted the request address would reveal it.
const std::string key = "k3y-0123";

// The fixture of films: remakes that share a title, a film whose name ends in a number,
// and a film known by its Hebrew name.
void catalogue(Databases& db) {
  // These entries answer requests for a film by id. They do not make a search succeed: each test
  // scripts, per query and year, which ids a search returns, and a search without a script counts
  // as finding nothing.
  db.film(949, {"Heat", "1995-12-15"});
  db.film(1234, {"Heat", "1986-03-14"});
  db.film(78, {"Blade Runner", "1982-06-25"});
  db.film(335984, {"Blade Runner 2049", "2017-10-04"});
  db.film(194, {"Amélie", "2001-04-25", "Le Fabuleux Destin d'Amélie Poulain"});
  db.film(5555, {"The House", "2010-05-01", "הבית"});
  db.film(14160, {"Up", "2009-05-28"});
  db.film(22947, {"Up in the Air", "2009-12-04"});
}

TEST(FilmLookup, PlainSearchSendsTitleYearKeyAndAgent) {
  Databases db;
  catalogue(db);
  db.search("Heat", 1995, {949});
  auto got = db.store->matcher().film(key, true, ask("Heat", 1995));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->title, "Heat");
  EXPECT_EQ(got->tmdb, 949);
  const auto reqs = db.tmdb->logged("/3/search/movie");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].q("query"), "Heat");
  EXPECT_EQ(reqs[0].q("year"), "1995");
  EXPECT_EQ(reqs[0].q("api_key"), key);
  EXPECT_EQ(reqs[0].headers.at("user-agent"), userAgent);
  // The search only yields the id. The chosen film is then fetched by that id, and just once.
  EXPECT_EQ(db.filmFetches(), std::vector<std::string>{"/3/movie/949"});

  // A film without a year is searched without one; a bearer key travels as a header.
  db.tmdb->clearLog();
  db.search("Heat", 0, {949, 1234});
  // A key of this form goes in the authorization header, and the checks below make sure it is not
  // in the query as well.
  const std::string bearer = "eyJhbGciOi.x.y";
  ASSERT_TRUE(db.store->matcher().film(bearer, false, ask("Heat", 0)));
  const auto again = db.tmdb->logged("/3/search/movie");
  ASSERT_EQ(again.size(), 1u);
  EXPECT_FALSE(again[0].has("year"));
  EXPECT_FALSE(again[0].has("api_key"));
  EXPECT_EQ(again[0].headers.at("authorization"), "Bearer " + bearer);
}

TEST(FilmLookup, TheFixtureOfTitles) {
  // Each row scripts the searches that have an answer and lists the exact searches expected, the
  // plain one first. In the Up row the first fitting hit wins, so Up in the Air from 2009 beats
  // the exact title behind it. Blade Runner needs three searches: 2049 finds nothing, the yearless
  // one finds only the film of 1982, and the number joined to the name fits. The x264 row scripts
  // only "Heat", which is not among the steps, so nothing is found. The last row stops after the
  // plain search and four more, leaving Poulain and Paris unsearched.
  const struct {
    std::string name;
    Ask a;
    std::vector<std::tuple<std::string, int, std::vector<std::int64_t>>> answers;
    std::int64_t want;  // 0 = not found
    Searches sent;
  } cases[] = {
      {"remake by its year", ask("Heat", 1986), {{"Heat", 1986, {1234}}}, 1234, {{"Heat", 1986}}},
      {"remake by the other year", ask("Heat", 1995), {{"Heat", 1995, {949}}}, 949, {{"Heat", 1995}}},
      {"no year: the first fitting hit", ask("Heat", 0), {{"Heat", 0, {949, 1234}}}, 949, {{"Heat", 0}}},
      {"one word contained needs the year", ask("Up", 2009), {{"Up", 2009, {22947, 14160}}}, 22947, {{"Up", 2009}}},
      {"Hebrew with a year: the first hit of that year", ask("הבית", 2010), {{"הבית", 2010, {5555}}}, 5555,
       {{"הבית", 2010}}},
      {"Blade Runner read as 2049", ask("Blade Runner", 2049),
       {{"Blade Runner", 0, {78}}, {"Blade Runner 2049", 0, {335984}}}, 335984,
       {{"Blade Runner", 2049}, {"Blade Runner", 0}, {"Blade Runner 2049", 0}}},
      {"Heat 1080p", ask("Heat 1080p", 1995), {{"Heat", 1995, {949}}}, 949,
       {{"Heat 1080p", 1995}, {"Heat 1080p", 0}, {"Heat 1080p 1995", 0}, {"Heat", 1995}}},
      {"Heat 1080p x264 drops only x264", ask("Heat 1080p x264", 0), {{"Heat", 0, {949}}}, 0,
       {{"Heat 1080p x264", 0}, {"Heat 1080p", 0}}},
      {"bilingual name by its parts", ask("Amélie (Le Fabuleux Destin d'Amélie Poulain)", 0),
       {{"Le Fabuleux Destin d'Amélie Poulain", 0, {194}}}, 194,
       {{"Amélie (Le Fabuleux Destin d'Amélie Poulain)", 0}, {"Le Fabuleux Destin d'Amélie Poulain", 0}}},
      {"at most four more searches", ask("Amélie (Le Fabuleux Destin) - Poulain - Paris", 2001), {}, 0,
       {{"Amélie (Le Fabuleux Destin) - Poulain - Paris", 2001},
        {"Amélie (Le Fabuleux Destin) - Poulain - Paris", 0},
        {"Amélie (Le Fabuleux Destin) - Poulain - Paris 2001", 0},
        {"Le Fabuleux Destin", 2001},
        {"Amélie", 2001}}},
  };
  for (const auto& c : cases) {
    // A new fake for each row keeps scripted answers and logged requests from leaking into the
    // next.
    Databases db;
    catalogue(db);
    for (const auto& [q, y, ids] : c.answers) db.search(q, y, ids);
    auto got = db.store->matcher().film(key, true, c.a);
    if (c.want == 0) {
      ASSERT_FALSE(got) << c.name;
      // A miss has to be the not-found error, and no film may have been fetched on the way to it.
      EXPECT_TRUE(got.error().is(errNotFound())) << c.name << ": " << got.error().message();
      EXPECT_TRUE(db.filmFetches().empty()) << c.name;
    } else {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message();
      EXPECT_EQ(got->tmdb, c.want) << c.name;
    }
    // Comparing the whole log also proves that the search stops at the first step with a pick; a
    // later search would show up as an extra entry.
    EXPECT_EQ(db.filmSearches(), c.sent) << c.name;
  }
}

TEST(FilmLookup, ATitleOnlyTheFolderNames) {
  Databases db;
  catalogue(db);
  // Connects the real folder parser to the rule, so "Heat (1995)" passes through
  // media::FolderTitle and has to come out as Heat and 1995.
  db.rules.folders.read = [](const std::string& folder) {
    const media::FolderFilm f = media::FolderTitle(folder);
    return FolderTitleResult{f.title, f.year, f.ok};
  };
  db.search("Heat", 1995, {949});
  auto got = db.store->matcher().film(key, true, ask("hd-heat-final", 0, "Heat (1995)"));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->tmdb, 949);
  // The ask has no year, so the yearless steps are missing and the folder step directly follows
  // the plain search.
  EXPECT_EQ(db.filmSearches(), (Searches{{"hd-heat-final", 0}, {"Heat", 1995}}));

  // Without the reader the folder gives no step.
  Databases bare;
  catalogue(bare);
  // The answer is scripted here too, so the failure below comes from the missing step and not from
  // a missing answer.
  bare.search("Heat", 1995, {949});
  EXPECT_FALSE(bare.store->matcher().film(key, true, ask("hd-heat-final", 0, "Heat (1995)")));
  EXPECT_EQ(bare.filmSearches(), (Searches{{"hd-heat-final", 0}}));
}

TEST(FilmLookup, RepeatedQueriesAreNotSentAgain) {
  // The junk step's "HEAT" is the folder step's "heat" in other letters, with the same
  // year: it is skipped and does not count towards the limit.
  Databases db;
  catalogue(db);
  db.rules.folders.read = [](const std::string&) { return FolderTitleResult{"heat", 0, true}; };
  EXPECT_FALSE(db.store->matcher().film(key, true, ask("HEAT 1080p", 0, "heat")));
  // No answer is scripted, so the steps run to their end and a repeated query would appear as a
  // third entry.
  EXPECT_EQ(db.filmSearches(), (Searches{{"HEAT 1080p", 0}, {"heat", 0}}));
}

TEST(FilmLookup, NotExtendedOrFailedPlainSearchMakesNoDeepSearch) {
  Databases db;
  catalogue(db);
  // Scripts the answer that a deep search would reach at its second step. The not-found result
  // therefore proves that passing false stops after the plain search.
  db.search("Blade Runner 2049", 0, {335984});
  auto plainOnly = db.store->matcher().film(key, false, ask("Blade Runner", 2049));
  ASSERT_FALSE(plainOnly);
  EXPECT_TRUE(plainOnly.error().is(errNotFound()));
  EXPECT_EQ(db.filmSearches().size(), 1u);

  db.tmdb->clearLog();
  // Now deep search is allowed, but the plain search itself fails. Only a not-found result opens
  // the deep search; a server error is handed back after one request.
  db.tmdb->failAll(503);
  auto failed = db.store->matcher().film(key, true, ask("Blade Runner", 2049));
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().is(errNotFound()));
  EXPECT_EQ(db.filmSearches().size(), 1u);
  // The key is part of the request, and error texts may end up in a log.
  EXPECT_EQ(failed.error().message().find(key), std::string::npos) << failed.error().message();
}

TEST(FilmLookup, AnErrorEndsTheDeepSearchAtOnce) {
  Databases db;
  catalogue(db);
  // The first extra search answers 503; "not found" (404) on a search only moves on.
  db.searchAnswer("Blade Runner", 0, testfakes::jsonAnswer("{}", 503));
  // deepFilm skips the plain search, so the log begins with the yearless query. The error must
  // still name the status, and the second step must not be tried.
  auto got = db.store->matcher().deepFilm(key, ask("Blade Runner", 2049));
  ASSERT_FALSE(got);
  EXPECT_FALSE(got.error().is(errNotFound()));
  EXPECT_NE(got.error().message().find("503"), std::string::npos) << got.error().message();
  EXPECT_EQ(db.filmSearches(), (Searches{{"Blade Runner", 0}}));

  Databases moves;
  catalogue(moves);
  moves.searchAnswer("Blade Runner", 0, testfakes::jsonAnswer("{}", 404));
  // The answer waits at the second step, so reaching it shows that the 404 on the first was taken
  // as no hit.
  moves.search("Blade Runner 2049", 0, {335984});
  auto found = moves.store->matcher().deepFilm(key, ask("Blade Runner", 2049));
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->tmdb, 335984);

  // A film the search names but the database cannot give: its error is the answer.
  Databases gone;
  // The catalogue is not loaded, so id 4040 can be found but not fetched. The yearless step picks
  // it by its exact title, 1995 against 1995, and the failed fetch ends the search although more
  // steps remain.
  gone.searchAnswer("Heat 1080p", 0,
                    testfakes::jsonAnswer(R"({"results":[{"id":4040,"title":"Heat 1080p","release_date":"1995-01-01"}]})"));
  auto missing = gone.store->matcher().deepFilm(key, ask("Heat 1080p", 1995));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(errNotFound()));
  EXPECT_EQ(gone.filmFetches(), std::vector<std::string>{"/3/movie/4040"});
}

TEST(FilmLookup, BadAnswersNeverCrash) {
  // Builds 20000 entries with ids from 1 up, none titled Heat; the comma is left out before the
  // first so that the list stays valid JSON.
  std::string huge = R"({"results":[)";
  for (int i = 0; i < 20000; ++i) huge += std::string(i ? "," : "") + R"({"id":)" + std::to_string(i + 1) + R"(,"title":"Other"})";
  huge += "]}";
  // notFound marks bodies that can be read but hold no fitting film. Nulls count as absent values
  // there, and stray bytes in a title are tolerated. A wrong type, a lone surrogate or a body that
  // is not JSON is a different error, so a broken answer is not mistaken for a film that does not
  // exist. The negative id is rejected although its title fits.
  const struct {
    std::string name;
    std::string body;
    bool notFound;  // else some other error
  } cases[] = {
      {"results of the wrong type", R"({"results":"Heat"})", false},
      {"an id of the wrong type", R"({"results":[{"id":"949","title":"Heat"}]})", false},
      {"a title of the wrong type", R"({"results":[{"id":949,"title":["Heat"]}]})", false},
      {"nulls everywhere", R"({"results":[{"id":null,"title":null,"original_title":null,"release_date":null}]})", true},
      {"null results", R"({"results":null})", true},
      {"not JSON", "<html>", false},
      {"a huge list of misses", huge, true},
      {"invalid UTF-8 in a title", "{\"results\":[{\"id\":9,\"title\":\"He\xff\xfe\"}]}", true},
      {"an escaped lone surrogate", R"({"results":[{"id":9,"title":"\ud800 x"}]})", false},
      {"a negative id", R"({"results":[{"id":-5,"title":"Heat"}]})", true},
  };
  for (const auto& c : cases) {
    Databases db;
    db.searchAnswer("Heat", 1995, testfakes::jsonAnswer(c.body));
    // With deep search off, the result depends on this one scripted answer alone.
    auto got = db.store->matcher().film(key, false, ask("Heat", 1995));
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().is(errNotFound()), c.notFound) << c.name << ": " << got.error().message();
  }
}

}  // namespace
}  // namespace vimbrel::meta
