// Episodes read from file and folder names: the marker kinds in their order, runs of
// episodes, dated episodes, anime numbering, season folders with and without numbers.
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

class EpisodePaths : public ::testing::TestWithParam<NameCase> {};
TEST_P(EpisodePaths, Read) { expectNaming(GetParam().path, GetParam().root, GetParam().want); }

INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, EpisodePaths,
    ::testing::Values(
        NameCase{"/media/TV/Breaking Bad/Season 1/Breaking.Bad.S01E01.720p.mkv",
                 {.Title = "Breaking Bad S01E01", .Show = "Breaking Bad", .Season = 1, .Episode = 1}},
        NameCase{"/media/TV/Breaking Bad/Season 1/Breaking.Bad.S01E01E02.720p.mkv",
                 {.Title = "Breaking Bad S01E01E02", .Show = "Breaking Bad", .Season = 1, .Episode = 1, .EpisodeEnd = 2}},
        NameCase{"/media/TV/Show/Show.S02E05-E07.mkv",
                 {.Title = "Show S02E05-E07", .Show = "Show", .Season = 2, .Episode = 5, .EpisodeEnd = 7}},
        NameCase{"/media/TV/Show/Show.S01E01-1080p.mkv", {.Title = "Show S01E01", .Show = "Show", .Season = 1, .Episode = 1}},
        NameCase{"/media/TV/The Office (US)/Season 03/05 - Email Surveillance.mkv",
                 {.Title = "The Office (US) 05", .Show = "The Office (US)", .Season = 3, .Episode = 5}},
        NameCase{"/media/TV/Show Name/Season 2/Episode 5.mkv",
                 {.Title = "Show Name Episode 5", .Show = "Show Name", .Season = 2, .Episode = 5}},
        // Season digit and episode; the title is the show and the marker text, as the file
        // has no words before its number.
        NameCase{"/media/TV/Show Name/Season 1/105.mkv",
                 {.Title = "Show Name 105", .Show = "Show Name", .Season = 1, .Episode = 5}},
        NameCase{"/media/TV/Show Name/Season 2/105.mkv",
                 {.Title = "Show Name 105", .Show = "Show Name", .Season = 2, .Episode = 105}},
        // The title: show and marker text, the show coming from the folder.
        NameCase{"/media/TV/Show Name S03/Episode 4.mkv",
                 {.Title = "Show Name Episode 4", .Show = "Show Name", .Season = 3, .Episode = 4}},
        NameCase{"/media/TV/Show Name/Specials/Show Name - Episode 3.mkv",
                 {.Title = "Show Name - Episode 3", .Show = "Show Name", .Season = 0, .Episode = 3}},
        NameCase{"/media/Anime/[Group] Some Anime - 05 [1080p].mkv",
                 {.Title = "Some Anime - 05", .Show = "Some Anime", .Season = 1, .Episode = 5}},
        NameCase{"/media/Anime/Some Anime - 05.mkv",
                 {.Title = "Some Anime - 05", .Show = "Some Anime", .Season = 1, .Episode = 5}},
        NameCase{"/media/Anime/Some Anime - 5.mkv", {.Title = "Some Anime - 5"}},
        // The year of a dated episode is no item year: Year stays 0.
        NameCase{"/media/TV/The Daily Show/The.Daily.Show.2024.03.15.Guest.mkv",
                 {.Title = "The Daily Show 2024 03 15", .Show = "The Daily Show", .Season = 2024, .Episode = 315,
                  .Aired = "2024-03-15"}},
        NameCase{"/media/TV/Show/Show 3x07 Title.mkv", {.Title = "Show 3x07", .Show = "Show", .Season = 3, .Episode = 7}},
        // Written without separators: the episode marker is read before the name could
        // count as a hash, the show's words coming from capitals or from the folder.
        NameCase{"/media/TV/Breaking Bad/Season 1/BreakingBadS01E01720pHDTV.mkv",
                 {.Title = "Breaking Bad S01E01", .Show = "Breaking Bad", .Season = 1, .Episode = 1}},
        NameCase{"/media/Season 1/BreakingBadS01E01720pHDTV.mkv",
                 {.Title = "Breaking Bad S01E01", .Show = "Breaking Bad", .Season = 1, .Episode = 1}},
        NameCase{"/media/TV/Breaking Bad/breakingbads02e10720phdtv.mkv",
                 {.Title = "Breaking Bad s02e10", .Show = "Breaking Bad", .Season = 2, .Episode = 10}},
        NameCase{"/media/TV/Mr Robot/Season 1/MrRobotS01E01E02720pHDTV.mkv",
                 {.Title = "Mr Robot S01E01E02", .Show = "Mr Robot", .Season = 1, .Episode = 1, .EpisodeEnd = 2}},
        // Title: the folder's show and the marker text (no words before the marker).
        NameCase{"/media/TV/Show/\xd7\xa2\xd7\x95\xd7\xa0\xd7\x94 2 \xd7\xa4\xd7\xa8\xd7\xa7 5.mkv",
                 {.Title = "Show \xd7\xa2\xd7\x95\xd7\xa0\xd7\x94 2 \xd7\xa4\xd7\xa8\xd7\xa7 5", .Show = "Show", .Season = 2,
                  .Episode = 5}}));

INSTANTIATE_TEST_SUITE_P(
    Markers, EpisodePaths,
    ::testing::Values(
        NameCase{"/media/TV/Show/Show.Season.2.Episode.5.mkv",
                 {.Title = "Show Season 2 Episode 5", .Show = "Show", .Season = 2, .Episode = 5}},
        NameCase{"/media/TV/Show/Show Staffel 3 - E04.mkv",
                 {.Title = "Show Staffel 3 - E04", .Show = "Show", .Season = 3, .Episode = 4}},
        NameCase{"/media/TV/Show/Show S2 E05.mkv", {.Title = "Show S2 E05", .Show = "Show", .Season = 2, .Episode = 5}},
        NameCase{"/media/TV/Show/show.s01e02.mkv", {.Title = "show s01e02", .Show = "show", .Season = 1, .Episode = 2}},
        NameCase{"/media/TV/BREAKING.BAD.S05E14.mkv",
                 {.Title = "BREAKING BAD S05E14", .Show = "BREAKING BAD", .Season = 5, .Episode = 14}},
        // Episode words without a season: season 1 when the show folder names none.
        NameCase{"/media/TV/Show/Show E05.mkv", {.Title = "Show E05", .Show = "Show", .Season = 1, .Episode = 5}},
        NameCase{"/media/TV/Show/Show - Ep.12.mkv", {.Title = "Show - Ep 12", .Show = "Show", .Season = 1, .Episode = 12}},
        // A season word just before the episode word is the season; the title is then the
        // show and the marker text.
        NameCase{"/media/TV/Show/Show s2 Ep 5.mkv", {.Title = "Show Ep 5", .Show = "Show", .Season = 2, .Episode = 5}},
        NameCase{"/media/TV/Show/Show Season 4 - Ep 5.mkv",
                 {.Title = "Show Season 4 - Ep 5", .Show = "Show", .Season = 4, .Episode = 5}},
        // The show folder's season counts for an episode word without a season.
        NameCase{"/media/TV/Show S02/Show E03.mkv", {.Title = "Show E03", .Show = "Show", .Season = 2, .Episode = 3}},
        // An episode number that is a year is no episode.
        NameCase{"/media/Movies/Episode 1999.mkv", {.Title = "Episode", .Year = 1999}},
        // Hebrew markers.
        NameCase{"/media/TV/Show/Season 1/\xd7\xa4\xd7\xa8\xd7\xa7 3.mkv",
                 {.Title = "Show \xd7\xa4\xd7\xa8\xd7\xa7 3", .Show = "Show", .Season = 1, .Episode = 3}},
        NameCase{"/media/TV/Show/Show \xd7\xa2\xd7\x95\xd7\xa0\xd7\x94 3 \xd7\xa4\xd7\xa8\xd7\xa7 12.mkv",
                 {.Title = "Show \xd7\xa2\xd7\x95\xd7\xa0\xd7\x94 3 \xd7\xa4\xd7\xa8\xd7\xa7 12", .Show = "Show", .Season = 3,
                  .Episode = 12}},
        // The show's year comes from its folder, also when the file names the show.
        NameCase{"/media/TV/Show (2019)/Season 1/Show.S01E02.mkv",
                 {.Title = "Show S01E02", .Year = 2019, .Show = "Show", .Season = 1, .Episode = 2}},
        // The show's year from the file name.
        NameCase{"/media/TV/S.W.A.T.2017.S01E01.mkv",
                 {.Title = "S.W.A.T. 2017 S01E01", .Year = 2017, .Show = "S.W.A.T.", .Season = 1, .Episode = 1}},
        // A scene abbreviation inside a release folder gives way to the folder's show.
        NameCase{"/media/TV/Show.Name.S01.1080p.WEB-DL/sn.s01e02.mkv",
                 {.Title = "Show Name s01e02", .Show = "Show Name", .Season = 1, .Episode = 2}},
        // A marker with no show anywhere: the file is read as a film.
        NameCase{"/media/Videos/S01E01.mkv", {.Title = "S01E01"}},
        // The episode in the folder name, the file title being generic.
        NameCase{"/media/TV/Show.S01E02.720p-GRP/video.mkv",
                 {.Title = "Show S01E02", .Show = "Show", .Season = 1, .Episode = 2}}));

INSTANTIATE_TEST_SUITE_P(
    Runs, EpisodePaths,
    ::testing::Values(
        NameCase{"/media/TV/Lost/Lost.S01E01-E03.mkv",
                 {.Title = "Lost S01E01-E03", .Show = "Lost", .Season = 1, .Episode = 1, .EpisodeEnd = 3}},
        NameCase{"/media/TV/Lost/Lost.S01E01-E02-E03.mkv",
                 {.Title = "Lost S01E01-E02-E03", .Show = "Lost", .Season = 1, .Episode = 1, .EpisodeEnd = 3}},
        NameCase{"/media/TV/Lost/Lost.S01E01E02.mkv",
                 {.Title = "Lost S01E01E02", .Show = "Lost", .Season = 1, .Episode = 1, .EpisodeEnd = 2}},
        NameCase{"/media/TV/Lost/Lost.S02E05-07.mkv",
                 {.Title = "Lost S02E05-07", .Show = "Lost", .Season = 2, .Episode = 5, .EpisodeEnd = 7}},
        NameCase{"/media/TV/Lost/Lost 1x01x02.mkv",
                 {.Title = "Lost 1x01x02", .Show = "Lost", .Season = 1, .Episode = 1, .EpisodeEnd = 2}},
        // The second marker repeats the season; reading only "1" after the dash would lose
        // the second episode.
        NameCase{"/media/TV/Lost/Lost 1x01-1x02.mkv",
                 {.Title = "Lost 1x01-1x02", .Show = "Lost", .Season = 1, .Episode = 1, .EpisodeEnd = 2}},
        NameCase{"/media/TV/Lost/Lost.S01E05-02.mkv", {.Title = "Lost S01E05", .Show = "Lost", .Season = 1, .Episode = 5}},
        // At most eight further steps.
        NameCase{"/media/TV/Lost/Lost.S01E01E02E03E04E05E06E07E08E09E10E11.mkv",
                 {.Title = "Lost S01E01E02E03E04E05E06E07E08E09", .Show = "Lost", .Season = 1, .Episode = 1,
                  .EpisodeEnd = 9}},
        // More than 60 above the first is no run.
        NameCase{"/media/TV/Lost/Lost.S01E01-E99.mkv", {.Title = "Lost S01E01", .Show = "Lost", .Season = 1, .Episode = 1}}));

INSTANTIATE_TEST_SUITE_P(
    AirDates, EpisodePaths,
    ::testing::Values(
        NameCase{"/media/TV/Show/Show.2021.03.04.mkv",
                 {.Title = "Show 2021 03 04", .Show = "Show", .Season = 2021, .Episode = 304, .Aired = "2021-03-04"}},
        NameCase{"/media/TV/Show/Show 2021-03-04.mkv",
                 {.Title = "Show 2021-03-04", .Show = "Show", .Season = 2021, .Episode = 304, .Aired = "2021-03-04"}},
        NameCase{"/media/TV/Show/Show 2021-12-31 Finale.mkv",
                 {.Title = "Show 2021-12-31", .Show = "Show", .Season = 2021, .Episode = 1231, .Aired = "2021-12-31"}},
        // Month 13 is no date: a film whose year is the last year of the name.
        NameCase{"/media/Movies/Film.2021.13.04.mkv", {.Title = "Film", .Year = 2021}}));

INSTANTIATE_TEST_SUITE_P(
    Anime, EpisodePaths,
    ::testing::Values(
        NameCase{"/media/Anime/[Group] Show - 12v2 [1080p].mkv",
                 {.Title = "Show - 12", .Show = "Show", .Season = 1, .Episode = 12}},
        NameCase{"/media/Anime/Show Name - 07 [720p].mkv",
                 {.Title = "Show Name - 07", .Show = "Show Name", .Season = 1, .Episode = 7}},
        // A version suffix makes one digit enough.
        NameCase{"/media/Anime/Show - 7v2.mkv", {.Title = "Show - 7", .Show = "Show", .Season = 1, .Episode = 7}},
        NameCase{"/media/Anime/[Group] Show - 7 (BD).mkv", {.Title = "Show - 7", .Show = "Show", .Season = 1, .Episode = 7}},
        // Without a group, a year anywhere in the name rules the number out.
        NameCase{"/media/Anime/Show 2019 - 07.mkv", {.Title = "Show", .Year = 2019}},
        NameCase{"/media/Anime/Show/Season 2/[Group] Show - 03.mkv",
                 {.Title = "Show - 03", .Show = "Show", .Season = 2, .Episode = 3}}));

INSTANTIATE_TEST_SUITE_P(
    SeasonFolders, EpisodePaths,
    ::testing::Values(
        // Without an episode number: show and season from the folders, the file's own title.
        NameCase{"/media/TV/Show/Season 2/Pilot.mkv", {.Title = "Pilot", .Show = "Show", .Season = 2}},
        NameCase{"/media/TV/Show (2019)/Season 1/Pilot.mkv", {.Title = "Pilot", .Year = 2019, .Show = "Show", .Season = 1}},
        NameCase{"/media/TV/Show/Season 1/Pilot (2008).mkv", {.Title = "Pilot", .Year = 2008, .Show = "Show", .Season = 1}},
        NameCase{"/media/TV/Show/Specials/Behind the Scenes.mkv", {.Title = "Behind the Scenes", .Show = "Show", .Season = 0}},
        NameCase{"/media/TV/Show/S03/Finale.mkv", {.Title = "Finale", .Show = "Show", .Season = 3}},
        NameCase{"/media/TV/Show/Season 04 (2012)/Finale.mkv", {.Title = "Finale", .Show = "Show", .Season = 4}},
        // A release folder that names its season is the season folder.
        NameCase{"/media/TV/Show.Name.2019.S01.1080p.WEB-DL/Pilot.mkv",
                 {.Title = "Pilot", .Year = 2019, .Show = "Show Name", .Season = 1}},
        // Leading numbers in a season folder, specials included.
        NameCase{"/media/TV/Show/Season 1/01. Pilot.mkv", {.Title = "Show 01", .Show = "Show", .Season = 1, .Episode = 1}},
        NameCase{"/media/TV/Show/Season 1/02) Second.mkv", {.Title = "Show 02", .Show = "Show", .Season = 1, .Episode = 2}},
        NameCase{"/media/TV/Show/Specials/03.mkv", {.Title = "Show 03", .Show = "Show", .Season = 0, .Episode = 3}},
        // reSEE only when the first digit is the folder's season.
        NameCase{"/media/TV/Show/Season 3/Show 305.mkv", {.Title = "Show 305", .Show = "Show", .Season = 3, .Episode = 5}},
        // A season folder with no show folder above it: a film.
        NameCase{"/media/Season 2/Pilot.mkv", {.Title = "Pilot"}}));

// ---- the pieces ----

struct FindCase {
  std::string text;
  bool grouped = false;
  bool inSeasonDir = false;
  int dirSeason = 0;
  std::optional<EpMatch> want;
};

TEST(FindEpisode, MarkersInTheirOrder) {
  const std::vector<FindCase> cases = {
      {"Show S01E02 720p", false, false, 0, EpMatch{5, 11, 1, 2, 0, "", false}},
      {"Show S01E02E03", false, false, 0, EpMatch{5, 14, 1, 2, 3, "", false}},
      {"Show Season 2 Episode 5", false, false, 0, EpMatch{5, 23, 2, 5, 0, "", false}},
      {"Show 3x07 Title", false, false, 0, EpMatch{5, 9, 3, 7, 0, "", false}},
      {"Show 2024 03 15 Guest", false, false, 0, EpMatch{5, 15, 2024, 315, 0, "2024-03-15", false}},
      {"Show 2024-03-15", false, false, 0, EpMatch{5, 15, 2024, 315, 0, "2024-03-15", false}},
      {"Episode 5", false, false, 0, EpMatch{0, 9, 0, 5, 0, "", true}},
      {"Show E05", false, false, 0, EpMatch{5, 8, 0, 5, 0, "", true}},
      {"Some Anime - 05 [1080p]", true, false, 0, EpMatch{11, 15, 0, 5, 0, "", true}},
      {"105", false, true, 1, EpMatch{0, 3, 1, 5, 0, "", false}},
      {"105", false, true, 2, EpMatch{0, 3, 0, 105, 0, "", true}},
      {"05 - Email Surveillance", false, true, 3, EpMatch{0, 2, 0, 5, 0, "", true}},
      // A leading date without letters before it is no dated episode.
      {"2024 03 15", false, false, 0, std::nullopt},
      {"Some Anime - 5", false, false, 0, std::nullopt},
      {"Show - 2019", true, false, 0, EpMatch{5, 11, 0, 2019, 0, "", true}},
      {"Pilot", false, true, 1, std::nullopt},
      {"The Matrix 1999", false, false, 0, std::nullopt},
      {"", false, false, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = findEpisode(c.text, c.grouped, c.inSeasonDir, c.dirSeason);
    const std::string what = "findEpisode(" + shown(c.text) + ", grouped " + std::to_string(c.grouped) +
                             ", season folder " + std::to_string(c.inSeasonDir) + " " + std::to_string(c.dirSeason) + ")";
    ASSERT_EQ(got.has_value(), c.want.has_value()) << what;
    if (!got) continue;
    EXPECT_EQ(got->start, c.want->start) << "start of " << what;
    EXPECT_EQ(got->end, c.want->end) << "end of " << what;
    EXPECT_EQ(got->season, c.want->season) << "season of " << what;
    EXPECT_EQ(got->ep, c.want->ep) << "ep of " << what;
    EXPECT_EQ(got->epEnd, c.want->epEnd) << "epEnd of " << what;
    EXPECT_EQ(got->aired, c.want->aired) << "aired of " << what;
    EXPECT_EQ(got->seasonFromDir, c.want->seasonFromDir) << "seasonFromDir of " << what;
  }
}

struct TailCase {
  std::string text;
  std::size_t at;
  int ep;
  int last;
  std::size_t end;
};

TEST(TailEpisodes, Runs) {
  const std::vector<TailCase> cases = {
      {"S01E01E02", 6, 1, 2, 9},
      {"S02E05-E07", 6, 5, 7, 10},
      {"S02E05-07", 6, 5, 7, 9},
      {"1x01x02", 4, 1, 2, 7},
      {"S01E05-02", 6, 5, 5, 6},
      // The 1080 of a resolution glued on is no episode.
      {"S01E01-1080p", 6, 1, 1, 6},
      {"S01E01+E02&E03", 6, 1, 3, 14},
      {"S01E01-E02-E03", 6, 1, 3, 14},
      {"S01E01 E02", 6, 1, 1, 6},
      {"S01E01-", 6, 1, 1, 6},
      {"S01E01E", 6, 1, 1, 6},
      {"S01E01-E61", 6, 1, 61, 10},
      {"S01E01-E62", 6, 1, 1, 6},
      {"S01E01-E00001", 6, 1, 1, 6},
      {"S01E01E02x", 6, 1, 1, 6},
      {"S01E01E02E03E04E05E06E07E08E09E10", 6, 1, 9, 30},
      {"E01", 3, 1, 1, 3},
      {"", 0, 1, 1, 0},
  };
  for (const auto& c : cases) {
    const auto got = tailEpisodes(c.text, c.at, c.ep);
    EXPECT_EQ(got.last, c.last) << "last of tailEpisodes(" << shown(c.text) << ", " << c.at << ", " << c.ep << ")";
    EXPECT_EQ(got.end, c.end) << "end of tailEpisodes(" << shown(c.text) << ", " << c.at << ", " << c.ep << ")";
  }
}

TEST(FillEpisode, NoShowAnywhereFillsNothing) {
  Naming n;
  const auto m = findEpisode("S01E01", false, false, 0);
  ASSERT_TRUE(m);
  EXPECT_FALSE(fillEpisode(n, "S01E01", *m, {}, 0, false, false));
  EXPECT_TRUE(fillEpisode(n, "S01E01", *m, {"Show"}, 0, false, false));
  EXPECT_EQ(n.Show, "Show");
  EXPECT_EQ(n.Title, "Show S01E01");
}

// Nothing of an earlier reading survives a new one.
TEST(ParseName, ClearsEveryFieldFirst) {
  Naming n;
  parseName(n, "/media/TV/Show/Show.S01E01E02.mkv");
  ASSERT_EQ(n.EpisodeEnd, 2);
  parseName(n, "/media/Movies/Heat.1995.EXTENDED.mkv");
  EXPECT_EQ(n, (Naming{.Title = "Heat", .Year = 1995, .Edition = "Extended"}));
  n = Naming{.Title = "x", .Year = 1, .Show = "y", .Season = 2, .Episode = 3, .EpisodeEnd = 4, .Aired = "z", .Edition = "e",
             .Home = true};
  parseName(n, "/media/TV/Show/Show 2021-03-04.mkv");
  EXPECT_EQ(n, (Naming{.Title = "Show 2021-03-04", .Show = "Show", .Season = 2021, .Episode = 304, .Aired = "2021-03-04"}));
}

}  // namespace
}  // namespace vimbrel::media
