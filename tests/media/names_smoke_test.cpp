// Smoke test of the name parser: the tables, a few representative paths and hostile names.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "media/names.h"
#include "media/names_internal.h"
#include "media/unicode.h"

namespace vimbrel::media {
namespace {

TEST(NamesSmoke, TablesHaveTheirSizes) {
  EXPECT_EQ(detail::strongTags().size(), 81u);
  EXPECT_EQ(detail::weakTags().size(), 104u);
  EXPECT_EQ(detail::plainWeak().size(), 13u);
  EXPECT_EQ(detail::editionPhrases().size(), 36u);
  EXPECT_EQ(detail::genericDirs().size(), 75u);
  EXPECT_EQ(detail::months().size(), 12u);
  for (const auto& w : detail::plainWeak()) EXPECT_TRUE(detail::weakTags().contains(w)) << w;
}

TEST(NamesSmoke, PatternsCompile) {
  // RE2 does not throw on a bad pattern; ok() turns false and error() holds the reason. The
  // patterns are listed by hand, so a new one has to be added here to be checked.
  const auto& p = detail::patterns();
  for (const RE2* re : {&p.siteWWW, &p.siteBracket, &p.siteDash, &p.braceID, &p.braceEd, &p.brOpen, &p.brClose,
                        &p.yearParen, &p.h26x, &p.audioCh, &p.res, &p.audio, &p.chan, &p.crc, &p.partEnd,
                        &p.articleTail, &p.genericTitle, &p.hex, &p.seasonDir, &p.specialDir, &p.genericDir,
                        &p.seasonWord, &p.seasonTok, &p.homeZoom, &p.homeDate, &p.homeText, &p.homeSeq,
                        &p.homeZoomN, &p.homeHash, &p.sxe, &p.seasEp, &p.nxm, &p.hebSE, &p.daily, &p.dailyD,
                        &p.epWord, &p.epBare, &p.hebEp, &p.abs, &p.see, &p.leadNum})
    EXPECT_TRUE(re->ok()) << re->pattern() << ": " << re->error();
}

struct PathCase {
  const char* path;
  Naming want;
};

// Sets only what a film has; the other fields keep their defaults, and as whole Namings are
// compared, a stray season or show fails the case too.
Naming film(std::string title, int year = 0, std::string edition = {}) {
  Naming n;
  n.Title = std::move(title);
  n.Year = year;
  n.Edition = std::move(edition);
  return n;
}

// For a daily show the date serves as the numbers: 2024-03-15 gives season 2024, episode 3 * 100 +
// 15 = 315 and the full date in aired, while year stays 0.
Naming episode(std::string title, std::string show, int season, int ep, int epEnd = 0, int year = 0,
               std::string aired = {}) {
  Naming n;
  n.Title = std::move(title);
  n.Show = std::move(show);
  n.Season = season;
  n.Episode = ep;
  n.EpisodeEnd = epEnd;
  n.Year = year;
  n.Aired = std::move(aired);
  return n;
}

Naming home(std::string title, int year = 0) {
  Naming n;
  n.Title = std::move(title);
  n.Year = year;
  n.Home = true;
  return n;
}

TEST(NamesSmoke, RepresentativePaths) {
  // The less plain rows: 105 in Season 1 is episode 5, its leading 1 being the season; an anime
  // number without a season folder counts as season 1; movie.mkv and grp-matrix1080.mkv take title
  // and year from their folder; IMG_0042 borrows the name Trip to Rome, but the folder Camera is
  // passed over and gives Video 42.
  const PathCase cases[] = {
      {"/srv/lib/Movies/The.Matrix.1999.1080p.BluRay.x264-GRP.mkv", film("The Matrix", 1999)},
      {"/srv/lib/Movies/Movie.Name.2019.Directors.Cut.UNRATED.1080p.mkv",
       film("Movie Name", 2019, "Director's Cut Unrated")},
      {"/srv/lib/Movies/Alien (1979) {edition-Director's Cut}.mkv", film("Alien", 1979, "Director's Cut")},
      {"/srv/lib/Movies/Matrix, The (1999).mkv", film("The Matrix", 1999)},
      {"/srv/lib/TV/Breaking Bad/Season 1/Breaking.Bad.S01E01E02.720p.mkv",
       episode("Breaking Bad S01E01E02", "Breaking Bad", 1, 1, 2)},
      {"/srv/lib/TV/The Office (US)/Season 03/05 - Email Surveillance.mkv",
       episode("The Office (US) 05", "The Office (US)", 3, 5)},
      {"/srv/lib/TV/Show Name/Season 1/105.mkv", episode("Show Name 105", "Show Name", 1, 5)},
      {"/srv/lib/Anime/[Group] Some Anime - 05 [1080p].mkv", episode("Some Anime - 05", "Some Anime", 1, 5)},
      {"/srv/lib/TV/The Daily Show/The.Daily.Show.2024.03.15.Guest.mkv",
       episode("The Daily Show 2024 03 15", "The Daily Show", 2024, 315, 0, 0, "2024-03-15")},
      {"/srv/lib/Movies/The Matrix (1999)/movie.mkv", film("The Matrix", 1999)},
      {"/srv/lib/Movies/The.Matrix.1999.1080p.BluRay.x264-GRP/grp-matrix1080.mkv", film("The Matrix", 1999)},
      {"/srv/lib/VID_20240315_142530.mp4", home("Video 15 Mar 2024, 14:25:30", 2024)},
      {"/srv/lib/GMT20240315-142530_Recording_1920x1080.mp4", home("Zoom recording 15 Mar 2024, 14:25:30", 2024)},
      {"/srv/lib/Trip to Rome/IMG_0042.MOV", home("Trip to Rome - 42")},
      {"/srv/lib/Camera/DSC_0042.MOV", home("Video 42")},
      {"/srv/lib/Family/2023-07-04 Fireworks at the lake.mp4", home("Fireworks at the lake - 4 Jul 2023", 2023)},
  };
  for (const auto& c : cases) {
    Naming got;
    // Old values are put in first, since parseName must overwrite the whole result: a Season left
    // at 9 would fail each film row, where 0 is wanted.
    got.Title = "stale";
    got.Season = 9;
    parseName(got, c.path, "/srv/lib");
    EXPECT_EQ(got.Title, c.want.Title) << c.path;
    EXPECT_EQ(got, c.want) << c.path << " -> " << got.Title << " y" << got.Year << " show " << got.Show << " s"
                           << got.Season << "e" << got.Episode << "-" << got.EpisodeEnd << " ed " << got.Edition;
  }
}

TEST(NamesSmoke, FoldersOnlyBelowTheRoot) {
  // Folders come nearest first and the root itself is not among them, so a file lying right in the
  // root has none.
  EXPECT_EQ(dirsOf("/home/bob/Videos/movie.mkv", "/home/bob/Videos"), std::vector<std::string>{});
  EXPECT_EQ(dirsOf("/home/bob/Videos/A/B/movie.mkv", "/home/bob/Videos/"), (std::vector<std::string>{"B", "A"}));
  // Without a root at most four folders are kept, so the farthest, a, is dropped.
  EXPECT_EQ(dirsOf("/a/b/c/d/e/f.mkv"), (std::vector<std::string>{"e", "d", "c", "b"}));
  EXPECT_EQ(dirsOf("/a/f.mkv"), std::vector<std::string>{"a"});
  EXPECT_EQ(dirsOf("f.mkv"), std::vector<std::string>{});
  // Dot parts are resolved before the folders are taken: b goes with the .. after it, and the
  // single dot counts for nothing.
  EXPECT_EQ(dirsOf("/a/b/../c/./f.mkv"), (std::vector<std::string>{"c", "a"}));
  EXPECT_EQ(dirsOf("//a///b//f.mkv", "/a"), std::vector<std::string>{"b"});
  // A root that is only a prefix of a folder name is not that folder's parent.
  EXPECT_EQ(dirsOf("/media2/X/f.mkv", "/media"), (std::vector<std::string>{"X", "media2"}));
  Naming n;
  // With no folder below the root there is nothing better than the file's own name, and Videos or
  // bob must not become the title.
  parseName(n, "/home/bob/Videos/movie.mkv", "/home/bob/Videos");
  EXPECT_EQ(n.Title, "movie");
}

void expectSane(std::string_view path) {
  Naming n;
  parseName(n, path);
  EXPECT_TRUE(uni::valid(n.Title)) << path;
  EXPECT_TRUE(uni::valid(n.Show)) << path;
  EXPECT_TRUE(uni::valid(n.Edition)) << path;
  // The same Naming is parsed into twice, first with no root and then with the top folder as root,
  // so each name is read both ways.
  parseName(n, path, "/");
  EXPECT_TRUE(uni::valid(n.Title)) << path;
}

TEST(NamesSmoke, HostileNamesGiveValidResults) {
  expectSane("/x/\xff\xfe\xc3.S01E02.\xe2\x82.mkv");
  // In turn: a lead byte without its continuation, a surrogate half, a code point above U+10FFFF
  // and a slash in overlong form.
  expectSane("/x/\xc3\x28 \xed\xa0\x80 \xf4\x90\x80\x80 \xc0\xaf/Film\xff.mkv");
  static constexpr char controls[] = "/x/Fi\0lm\x01.\x01.\x01\x02\x1b[31m\t\n\r.mkv";
  // The length is given because the text holds a zero byte, at which a plain C string would end
  // after Fi; the 1 taken off is the closing zero.
  expectSane(std::string(controls, sizeof controls - 1));
  expectSane("/x/.......mkv");
  expectSane("/x/-----------.mkv");
  expectSane("/x/- - - - -.mkv");
  expectSane("/x/.mkv");
  expectSane("/x/");
  expectSane("");
  expectSane("/");
  expectSane("/x/[[[[[((((]]]])))).mkv");
  expectSane("/x/S.H.I.E.L.D.2019.S01E01.mkv");
  expectSane("/x/\xef\xbc\xa1\xe3\x80\x90\xe3\x80\x91\xe2\x80\x8b.mkv");

  std::string longName(4000, 'a');
  // Steps of 3 taken modulo 8 go 0, 3, 6, 1, 4, 7, 2, 5, so each of the eight characters comes up
  // in turn.
  for (std::size_t i = 0; i < longName.size(); i += 3) longName[i] = ".-_ [(x1"[i % 8];
  expectSane("/x/" + longName + ".mkv");
  std::string dashes;
  for (int i = 0; i < 1300; ++i) dashes += "A1-";
  expectSane("/x/" + dashes + ".mkv");
  std::string years;
  for (int i = 0; i < 800; ++i) years += "2019-";
  expectSane("/x/" + years + ".mkv");

  std::string deep;
  for (int i = 0; i < 200; ++i) deep += "/Season " + std::to_string(i);
  expectSane(deep + "/Show.S01E01.mkv");
  EXPECT_EQ(dirsOf(deep + "/f.mkv").size(), 4u);
}

TEST(NamesSmoke, InvalidBytesBecomeReplacementCharacters) {
  // A lone Latin-1 byte is not UTF-8; it becomes U+FFFD, three bytes long, and the text around it
  // is kept.
  EXPECT_EQ(normalize("Caf\xe9 Film"), "Caf\xef\xbf\xbd Film");
  const auto f = FolderTitle("Film\xff (2001)");
  EXPECT_TRUE(f.ok);
  EXPECT_EQ(f.title, "Film\xef\xbf\xbd");
  EXPECT_EQ(f.year, 2001);
}

TEST(NamesSmoke, ImpossibleNumbersAreRefused) {
  // A stamp whose day or time cannot be is no meeting recording, as a bad month is not.
  EXPECT_FALSE(homeVideo("GMT20240399-256199_Recording", {}).ok);
  EXPECT_FALSE(homeVideo("GMT20241315-142530_Recording", {}).ok);
  EXPECT_TRUE(homeVideo("GMT20240331-235959_Recording", {}).ok);
  // A season number read from a whole word is a small non-negative number or none.
  EXPECT_EQ(parseDir("Show Season 2").season, 2);
  EXPECT_EQ(parseDir("Show Season -2").season, 0);
  EXPECT_EQ(parseDir("Show Season 99999999999").season, 0);
  // The number is refused, but the season words still leave the title.
  EXPECT_EQ(parseDir("Show Season 99999999999").title, "Show");
  // The numbered meeting shape counts past any integer width.
  EXPECT_EQ(homeVideo("zoom_99999999999999999999999", {}).title, "Zoom recording 100000000000000000000000");
  // The number is shown one higher, without its leading zeros: 0009 gives 10.
  EXPECT_EQ(homeVideo("zoom_0009", {}).title, "Zoom recording 10");
  // A run of episodes never reads outside its text.
  EXPECT_EQ(tailEpisodes("S01E01", 99, 1).end, 6u);
  // Month 13 has no name, so the three numbers are written out plainly.
  EXPECT_EQ(dateText(2024, 13, 1, {}, {}, {}), "1 13 2024");
}

TEST(NamesSmoke, ManyNamesPerSecond) {
  const char* paths[] = {
      "/srv/lib/Movies/The.Matrix.1999.1080p.BluRay.x264-GRP.mkv",
      "/srv/lib/TV/Breaking Bad/Season 1/Breaking.Bad.S01E01.720p.mkv",
      "/srv/lib/Anime/[Group] Some Anime - 05 [1080p].mkv",
      "/srv/lib/Family/2023-07-04 Fireworks at the lake.mp4",
  };
  const int rounds = 2000;
  const auto t0 = std::chrono::steady_clock::now();
  Naming n;
  for (int i = 0; i < rounds; ++i)
    for (const char* p : paths) parseName(n, p, "/srv/lib");
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // The 4 is the number of paths and must change with the list. The rate is recorded and printed
  // but not checked, so a slow machine does not fail here.
  RecordProperty("names_per_second", static_cast<int>(rounds * 4 / secs));
  std::printf("names per second: %.0f\n", rounds * 4 / secs);
}

}  // namespace
}  // namespace vimbrel::media
