// What the folders above a video say: which folders count, season and generic folders,
// film and show titles read from folder names, and the media root as the upper bound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/names.h"
#include "media/names_testing.h"

namespace vimbrel::media {
namespace {

using testing::expectNaming;
using testing::NameCase;
using testing::shown;

using Dirs = std::vector<std::string>;

// Renders a folder list for failure messages, and serves as the label that the FolderTitles test
// hands to expectDir. Each name passes through shown and is followed by a space, the last one too;
// an empty list gives {}.
std::string listed(const Dirs& d) {
  std::string out = "{";
  for (const auto& s : d) out += shown(s) + " ";
  return out + "}";
}

// An empty root means no upper bound: with it, /home/bob/Videos/movie.mkv yields all three
// folders, and with /home/bob/Videos as root it yields none.
struct DirsCase {
  std::string path;
  std::string root;
  Dirs want;
};

// The file's own name never counts. /a/b/c/d/e/x.mkv has five folders above the file, so the
// farthest, a, is dropped and e, d, c, b remain. ".." is resolved before folders are taken, which
// leaves /a/../x.mkv with none. The limit of four holds below a root as well, and a trailing slash
// on the root changes nothing.
TEST(DirsOf, UpToFourFoldersNearestFirst) {
  const std::vector<DirsCase> cases = {
      {"/media/TV/Breaking Bad/Season 1/x.mkv", "", {"Season 1", "Breaking Bad", "TV", "media"}},
      {"/a/b/c/d/e/x.mkv", "", {"e", "d", "c", "b"}},
      {"/a/x.mkv", "", {"a"}},
      {"/x.mkv", "", {}},
      {"x.mkv", "", {}},
      {"a/b/x.mkv", "", {"b", "a"}},
      {"/a/../x.mkv", "", {}},
      {"/a/./x.mkv", "", {"a"}},  // "." is cleaned away: the file lies in /a
      {"", "", {}},
      {"/home/bob/Videos/movie.mkv", "", {"Videos", "bob", "home"}},
      // Only folders below the media root count.
      {"/home/bob/Videos/movie.mkv", "/home/bob/Videos", {}},
      {"/home/bob/Videos/movie.mkv", "/home/bob/Videos/", {}},
      {"/home/bob/Videos/Film (2001)/movie.mkv", "/home/bob/Videos", {"Film (2001)"}},
      {"/mnt/disk1/movie.mkv", "/mnt/disk1", {}},
      {"/mnt/disk1/TV/Show/Season 1/e.mkv", "/mnt/disk1", {"Season 1", "Show", "TV"}},
      {"/mnt/disk1/a/b/c/d/e/x.mkv", "/mnt/disk1", {"e", "d", "c", "b"}},
  };
  for (const auto& c : cases) {
    const Dirs got = dirsOf(c.path, c.root);
    // Whole vectors are compared, so a wrong order fails as much as a missing folder.
    EXPECT_EQ(got, c.want) << "dirsOf(" << shown(c.path) << ", " << shown(c.root) << ") gave " << listed(got);
  }
}

// The whole name has to be generic: "Movies" is, "Movies 2019" is not. Dots and underscores count
// as spaces, so "tv.shows" matches like "TV Shows", and a name that is empty or only punctuation
// is generic too. Season folders answer false here because seasonOfDir deals with them.
TEST(GenericDir, NamesThatNeverNameATitle) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Movies", true},        {"TV Shows", true},        {"tv.shows", true},       {"TV_Series", true},
      {"Downloads", true},     {"My Videos", true},       {"Camera Roll", true},    {"WhatsApp Video", true},
      {"\xd7\xa1\xd7\xa8\xd7\x98\xd7\x99\xd7\x9d", true},  // films
      {"\xd7\x94\xd7\x95\xd7\xa8\xd7\x93\xd7\x95\xd7\xaa", true},  // downloads
      {"100GOPRO", true},      {"101MSDCF", true},        {"100CANON", true},       {"1080p", true},
      {"720i", true},          {"C:", true},              {"CD1", true},            {"Disc 2", true},
      {"part_3", true},        {"", true},                {"---", true},            {"()", true},
      {"Breaking Bad", false}, {"Season 1", false},       {"Extras", false},        {"Trip to Rome", false},
      {"Movies 2019", false},  {"1234", false},           {"Family", false},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(genericDir(name), want) << "genericDir(" << shown(name) << ")";
}

// The season word has to open the name: "Show Name S03" gives nothing here, while parseDir reads
// season 3 from it. Words after the number are ignored, so "Season 1 Extras" is season 1, yet
// "Extras" alone is no season folder. Season 0 stands for specials and is a real answer, so
// callers must ask whether a value is present, not whether it is nonzero.
TEST(SeasonOfDir, SeasonAndSpecialsFolders) {
  const std::vector<std::pair<std::string, std::optional<int>>> cases = {
      {"Season 1", 1},
      {"S02", 2},
      {"s2", 2},
      {"Staffel 3", 3},
      {"Season 04 (2012)", 4},
      {"Season.3", 3},
      {"Season_05", 5},
      {"Season10", 10},
      {"SEASON 7", 7},
      {"Temporada 2", 2},
      {"Saison 1", 1},
      {"Stagione 4", 4},
      {"Series 2", 2},
      {"Season 1 Extras", 1},
      {"Season 2 [1080p]", 2},
      {"\xd7\xa2\xd7\x95\xd7\xa0\xd7\x94 2", 2},
      {"Specials", 0},
      {"Special", 0},
      {"Season 0", 0},
      {"Season 00", 0},
      {"S00", 0},
      {"\xd7\xa1\xd7\xa4\xd7\x99\xd7\x99\xd7\xa9\xd7\x9c\xd7\x99\xd7\x9d", 0},
      {"Extras", std::nullopt},
      {"Extra", std::nullopt},
      {"EXTRAS", std::nullopt},
      {"Seasonal", std::nullopt},
      {"Show Name S03", std::nullopt},
      {"S1E1", std::nullopt},
      {"Season 1000", std::nullopt},
      {"Breaking Bad", std::nullopt},
      {"", std::nullopt},
  };
  // An empty optional and 0 compare unequal, so a specials folder taken for an ordinary one fails
  // here.
  for (const auto& [name, want] : cases) EXPECT_EQ(seasonOfDir(name), want) << "seasonOfDir(" << shown(name) << ")";
}

// Fields a case leaves out keep their defaults and are still compared, so {.title = "Show"} also
// demands that no year, edition, release or season was read.
struct DirCase {
  std::string name;
  DirName want;
};

// Uses EXPECT throughout, so one run shows every field that differs. The name only labels the
// messages; a field without a line here goes unchecked.
void expectDir(const std::string& name, const DirName& got, const DirName& want) {
  EXPECT_EQ(got.title, want.title) << "title of " << shown(name);
  EXPECT_EQ(got.year, want.year) << "year of " << shown(name);
  EXPECT_EQ(got.edition, want.edition) << "edition of " << shown(name);
  EXPECT_EQ(got.release, want.release) << "release of " << shown(name);
  EXPECT_EQ(got.season, want.season) << "season of " << shown(name);
}

// In "Show.Name.2019.S01.1080p.WEB-DL" the title ends before 2019, and the year, season 1 and the
// release flag come from the rest. A range such as S01-S03 ends the title too but sets no season,
// since it names no single one. "Series 2" behaves the same way here, although seasonOfDir reads 2
// from it. The long digit runs exceed 32 and 64 bits: the number is dropped, the title is still
// cut.
TEST(ParseDir, TitleYearSeasonAndRelease) {
  const std::vector<DirCase> cases = {
      {"Show S01 - S03", {.title = "Show"}},
      {"Show.Name.2019.S01.1080p.WEB-DL", {.title = "Show Name", .year = 2019, .release = true, .season = 1}},
      {"Show Name S03", {.title = "Show Name", .season = 3}},
      {"Show Name Season 2", {.title = "Show Name", .season = 2}},
      {"Show Name Seasons 1-3", {.title = "Show Name"}},
      {"Show Name S01-S03", {.title = "Show Name"}},
      {"Show Name Complete Series", {.title = "Show Name"}},
      {"Show Name Series 2", {.title = "Show Name"}},
      {"Show \xd7\xa2\xd7\x95\xd7\xa0\xd7\x94 2", {.title = "Show"}},
      {"[Group] Show Name Season 3 1080p", {.title = "Show Name", .release = true, .season = 3}},
      {"The Matrix (1999)", {.title = "The Matrix", .year = 1999}},
      {"The.Matrix.1999.1080p.BluRay.x264-GRP", {.title = "The Matrix", .year = 1999, .release = true}},
      {"Alien (1979) {edition-Director's Cut}", {.title = "Alien", .year = 1979, .edition = "Director's Cut"}},
      {"Season 2", {.title = "Season 2"}},
      // Season words cut the title only from the second token on.
      {"Series", {.title = "Series"}},
      {"", {}},
      // A season that is no plain positive count names no season.
      {"Show Season -2", {.title = "Show"}},
      {"Show Season 99999999999", {.title = "Show"}},
      {"Show Season 99999999999999999999999", {.title = "Show"}},
  };
  for (const auto& c : cases) expectDir(c.name, parseDir(c.name), c.want);
}

// The folders stand nearest first, as dirsOf returns them; nullopt means that none of them names a
// title.
struct NearestCase {
  Dirs dirs;
  std::optional<DirName> want;
};

// Generic, season and all-digit folders are passed over until one gives a title: from CD1, The
// Matrix (1999), Movies the second wins and Movies plays no part. A folder such as
// Show.Name.S02.720p carries a season but also a title, so it is taken itself.
TEST(FolderTitles, NearestFilmAndShowFolder) {
  const std::vector<NearestCase> cases = {
      {{"Season 1", "Show", "TV"}, DirName{.title = "Show"}},
      {{"Movies", "media"}, std::nullopt},
      {{}, std::nullopt},
      {{"CD1", "The Matrix (1999)", "Movies"}, DirName{.title = "The Matrix", .year = 1999}},
      {{"video", "Arrival"}, DirName{.title = "Arrival"}},
      {{"1080p", "Arrival (2016)"}, DirName{.title = "Arrival", .year = 2016}},
      {{"12345678", "Arrival"}, DirName{.title = "Arrival"}},
      {{"Specials", "Show (2019)"}, DirName{.title = "Show", .year = 2019}},
      {{"The.Matrix.1999.1080p.BluRay.x264-GRP"}, DirName{.title = "The Matrix", .year = 1999, .release = true}},
      {{"Show.Name.S02.720p", "TV"}, DirName{.title = "Show Name", .release = true, .season = 2}},
  };
  for (const auto& c : cases) {
    const auto got = nearestFilmDir(c.dirs);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << "nearestFilmDir(" << listed(c.dirs) << ")";
    const auto show = showFromDirs(c.dirs);
    ASSERT_EQ(show.has_value(), c.want.has_value()) << "showFromDirs(" << listed(c.dirs) << ")";
    // Both ASSERTs have passed, so got, show and c.want are all set or all empty; beyond this line
    // each can be dereferenced.
    if (!got) continue;
    expectDir(listed(c.dirs), *got, *c.want);
    // For the show only title and year are compared; edition, release and season are checked on
    // the film folder alone.
    EXPECT_EQ(show->title, c.want->title) << "showFromDirs(" << listed(c.dirs) << ").title";
    EXPECT_EQ(show->year, c.want->year) << "showFromDirs(" << listed(c.dirs) << ").year";
  }
}

// Unlike parseDir, which keeps "Season 2" as a title, this refuses names that only number or
// classify, such as "Season 1" or "Video 2".
TEST(FolderTitles, FolderTitle) {
  struct Case {
    std::string name;
    // Filled by position as title, year, ok, so the order of FolderFilm's fields matters to the
    // table.
    FolderFilm want;
  };
  const std::vector<Case> cases = {
      {"The Matrix (1999)", {"The Matrix", 1999, true}},
      {"Holiday 2019", {"Holiday", 2019, true}},
      {"Show.Name.2019.S01.1080p.WEB-DL", {"Show Name", 2019, true}},
      {"\xd7\x94\xd7\xa1\xd7\xa8\xd7\x98 \xd7\xa9\xd7\x9c\xd7\x99 2020", {"\xd7\x94\xd7\xa1\xd7\xa8\xd7\x98 \xd7\xa9\xd7\x9c\xd7\x99", 2020, true}},
      {"Season 1", {"", 0, false}},
      {"Specials", {"", 0, false}},
      {"Movies", {"", 0, false}},
      {"Film", {"", 0, false}},
      {"12345678", {"", 0, false}},
      {"Video 2", {"", 0, false}},
      {"1080p", {"", 0, false}},
      {"", {"", 0, false}},
  };
  for (const auto& c : cases) {
    const FolderFilm got = FolderTitle(c.name);
    // Checked for refused names as well: they must come back with an empty title and year 0, not
    // with a half-read result.
    EXPECT_EQ(got.title, c.want.title) << "FolderTitle(" << shown(c.name) << ").title";
    EXPECT_EQ(got.year, c.want.year) << "FolderTitle(" << shown(c.name) << ").year";
    EXPECT_EQ(got.ok, c.want.ok) << "FolderTitle(" << shown(c.name) << ").ok";
  }
}

// One letter or digit anywhere is enough, whatever punctuation surrounds it.
TEST(FolderTitles, HasLetterOrDigit) {
  EXPECT_TRUE(hasLetterOrDigit("a"));
  EXPECT_TRUE(hasLetterOrDigit("- 1 -"));
  // A letter outside ASCII, two bytes long in UTF-8, so testing for ASCII letters alone would
  // fail.
  EXPECT_TRUE(hasLetterOrDigit("\xd7\xa9"));
  EXPECT_FALSE(hasLetterOrDigit("- . -"));
  EXPECT_FALSE(hasLetterOrDigit(""));
}

// ---- the media root as the upper bound ----

class RootedPaths : public ::testing::TestWithParam<NameCase> {};
// NameCase lists path, want, root, while expectNaming takes the root second.
TEST_P(RootedPaths, Read) { expectNaming(GetParam().path, GetParam().root, GetParam().want); }

// IMG_0042.MOV shows the bound at work: with /home/bob/Videos as root no folder is left and the
// title is "Video 42"; without a root, Videos is passed over and bob gives "bob - 42". A case that
// omits its third value has no root.
INSTANTIATE_TEST_SUITE_P(
    Names, RootedPaths,
    ::testing::Values(
        // A file directly in the root never takes a title from the folders at or above it.
        NameCase{"/home/bob/Videos/movie.mkv", {.Title = "movie"}, "/home/bob/Videos"},
        NameCase{"/home/bob/Videos/movie.mkv", {.Title = "movie"}, "/home/bob/Videos/"},
        NameCase{"/mnt/disk1/movie.mkv", {.Title = "movie"}, "/mnt/disk1"},
        NameCase{"/mnt/disk1/video.2010.mkv", {.Title = "video", .Year = 2010}, "/mnt/disk1"},
        NameCase{"/mnt/disk1/grp-abc.mkv", {.Title = "grp-abc"}, "/mnt/disk1"},
        NameCase{"/home/bob/Videos/IMG_0042.MOV", {.Title = "Video 42", .Home = true}, "/home/bob/Videos"},
        NameCase{"/home/bob/Videos/a1b2c3d4e5f6.mp4", {.Title = "Video a1b2c3", .Home = true}, "/home/bob/Videos"},
        // No show above a season folder at the root: the file is a film.
        NameCase{"/mnt/disk1/Season 1/Pilot.mkv", {.Title = "Pilot"}, "/mnt/disk1"},
        NameCase{"/mnt/disk1/Show.S01E02.mkv", {.Title = "Show S01E02", .Show = "Show", .Season = 1, .Episode = 2},
                 "/mnt/disk1"},
        // Folders below the root count as ever.
        NameCase{"/mnt/disk1/The Matrix (1999)/movie.mkv", {.Title = "The Matrix", .Year = 1999}, "/mnt/disk1"},
        NameCase{"/home/bob/Videos/Trip to Rome/IMG_0042.MOV", {.Title = "Trip to Rome - 42", .Home = true},
                 "/home/bob/Videos"},
        NameCase{"/mnt/disk1/Show/Season 2/Pilot.mkv", {.Title = "Pilot", .Show = "Show", .Season = 2}, "/mnt/disk1"},
        // Without a root the four folders above count, whatever they are.
        NameCase{"/home/bob/Videos/IMG_0042.MOV", {.Title = "bob - 42", .Home = true}}));

}  // namespace
}  // namespace vimbrel::media
