// Names outside plain ASCII and hostile names: other scripts, case, invalid UTF-8,
// control characters, names without letters, very long paths and deep folders.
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
using testing::validUtf8;

// A parameterized suite, so that each row becomes a separate test, which fails without stopping
// the others; expectNaming then compares field by field.
class ScriptPaths : public ::testing::TestWithParam<NameCase> {};
TEST_P(ScriptPaths, Read) { expectNaming(GetParam().path, GetParam().root, GetParam().want); }

// Fields a row leaves out keep their defaults and are compared as well, so a stray year or season
// fails. Season and episode words are read in Hebrew too: that folder gives season 1 and its file
// episode 3. The last two rows show that digits alone stay a title: taking 2019 as the year would
// leave the film without a name.
INSTANTIATE_TEST_SUITE_P(
    Names, ScriptPaths,
    ::testing::Values(
        NameCase{"/media/Movies/\xd7\x94\xd7\xa1\xd7\xa8\xd7\x98 \xd7\xa9\xd7\x9c\xd7\x99 2020.mkv",
                 {.Title = "\xd7\x94\xd7\xa1\xd7\xa8\xd7\x98 \xd7\xa9\xd7\x9c\xd7\x99", .Year = 2020}},
        NameCase{"/media/\xd7\xa1\xd7\xa8\xd7\x98\xd7\x99\xd7\x9d/\xd7\x94\xd7\xa1\xd7\xa8\xd7\x98 (2020)/movie.mkv",
                 {.Title = "\xd7\x94\xd7\xa1\xd7\xa8\xd7\x98", .Year = 2020}},
        NameCase{"/media/TV/\xd7\x94\xd7\xa9\xd7\x95\xd7\x98\xd7\xa8/\xd7\xa2\xd7\x95\xd7\xa0\xd7\x94 1/"
                 "\xd7\x94\xd7\xa9\xd7\x95\xd7\x98\xd7\xa8 \xd7\xa2\xd7\x95\xd7\xa0\xd7\x94 1 \xd7\xa4\xd7\xa8\xd7\xa7 3.mkv",
                 {.Title = "\xd7\x94\xd7\xa9\xd7\x95\xd7\x98\xd7\xa8 \xd7\xa2\xd7\x95\xd7\xa0\xd7\x94 1 \xd7\xa4\xd7\xa8\xd7\xa7 3",
                  .Show = "\xd7\x94\xd7\xa9\xd7\x95\xd7\x98\xd7\xa8", .Season = 1, .Episode = 3}},
        NameCase{"/media/Movies/\xd0\x91\xd1\x80\xd0\xb0\xd1\x82.1997.1080p.mkv",
                 {.Title = "\xd0\x91\xd1\x80\xd0\xb0\xd1\x82", .Year = 1997}},
        NameCase{"/media/TV/\xd0\x9a\xd1\x83\xd1\x85\xd0\xbd\xd1\x8f/\xd0\x9a\xd1\x83\xd1\x85\xd0\xbd\xd1\x8f.S01E02.mkv",
                 {.Title = "\xd0\x9a\xd1\x83\xd1\x85\xd0\xbd\xd1\x8f S01E02", .Show = "\xd0\x9a\xd1\x83\xd1\x85\xd0\xbd\xd1\x8f",
                  .Season = 1, .Episode = 2}},
        NameCase{"/media/Movies/\xe5\x8d\x83\xe3\x81\xa8\xe5\x8d\x83\xe5\xb0\x8b (2001).mkv",
                 {.Title = "\xe5\x8d\x83\xe3\x81\xa8\xe5\x8d\x83\xe5\xb0\x8b", .Year = 2001}},
        // Full-width letters, digits and the ideographic space fold to ASCII.
        NameCase{"/media/Movies/\xef\xbc\xad\xef\xbd\x8f\xef\xbd\x96\xef\xbd\x89\xef\xbd\x85\xe3\x80\x80"
                 "\xef\xbc\x92\xef\xbc\x90\xef\xbc\x91\xef\xbc\x99.mkv",
                 {.Title = "Movie", .Year = 2019}},
        NameCase{"/media/Movies/\xe3\x80\x90\xe5\xad\x97\xe5\xb9\x95\xe3\x80\x91" "Film Name 2019.mkv",
                 {.Title = "Film Name", .Year = 2019}},
        // Direction marks around a show folder's name vanish.
        NameCase{"/media/TV/\xe2\x80\xab" "Show\xe2\x80\xac/Season\xe2\x80\x8f 1/Pilot.mkv",
                 {.Title = "Pilot", .Show = "Show", .Season = 1}},
        // Tags in any letter case.
        NameCase{"/media/Movies/Film.2019.bluray.X264.mkv", {.Title = "Film", .Year = 2019}},
        NameCase{"/media/TV/Show/SEASON 2/EPISODE 5.mkv", {.Title = "Show EPISODE 5", .Show = "Show", .Season = 2, .Episode = 5}},
        // White-space controls are word breaks.
        NameCase{"/media/Movies/Film\tName\n2019.mkv", {.Title = "Film Name", .Year = 2019}},
        // Names without letters.
        NameCase{"/media/Movies/1234.mkv", {.Title = "1234"}},
        NameCase{"/media/Movies/2019.mkv", {.Title = "2019"}}));

TEST(Hostile, CaseOfNonAsciiCores) {
  // Lowering works on whole code points, as here on Greek capitals; a byte-wise ASCII lowering
  // would leave them unchanged.
  EXPECT_EQ(mkToken("\xce\xa3\xce\x9f\xce\xa6\xce\x99\xce\x91").core, "\xcf\x83\xce\xbf\xcf\x86\xce\xb9\xce\xb1");
  // The literal is split because a hex escape takes in every hex digit that follows, and the C of
  // COLE is one.
  EXPECT_EQ(mkToken("\xc3\x89" "COLE").core, "\xc3\xa9" "cole");
  EXPECT_EQ(seasonOfDir("\xef\xbc\xb3\xef\xbc\xa5\xef\xbc\xa1\xef\xbc\xb3\xef\xbc\xaf\xef\xbc\xae 1"), 1);
}

void expectValid(const Naming& n, std::string_view what) {
  for (const auto* field : {&n.Title, &n.Show, &n.Aired, &n.Edition})
    EXPECT_TRUE(validUtf8(*field)) << shown(*field) << " from " << shown(what);
  // Numbers are bounded as well: an EpisodeEnd of 0 means no run, and a run must end after it
  // starts, so episodes 1 to 2 pass and 2 to 2 would not.
  EXPECT_GE(n.Season, 0) << shown(what);
  EXPECT_GE(n.Episode, 0) << shown(what);
  EXPECT_TRUE(n.EpisodeEnd == 0 || n.EpisodeEnd > n.Episode) << shown(what);
}

// Ways to break UTF-8: bytes that never occur in it, a lead byte without its continuation, a
// surrogate half, a code point past U+10FFFF, an overlong slash, continuations with no lead and an
// emoji cut one byte short. The last three are valid UTF-8 but hold control characters. The text
// with a zero byte needs its length, 9, or it would end at Film.
const std::vector<std::string> kBroken = {
    "\xff\xfe",
    "Film\xc3",
    "\xc3\x28 2019",
    "\xed\xa0\x80 Film",
    "\xf4\x90\x80\x80",
    "\xc0\xaf..\xc0\xaf",
    "\x80\x80\x80",
    "Show.S01E01\xf0\x9f\x98",
    "\xd7\xa2\xd7\x95\xd7\xa0\xd7\x94\xff 2 \xd7\xa4\xd7\xa8\xd7\xa7 5",
    "\xef\xbc",
    "[\xff] Film\xfe.2019",
    std::string("Film\0Name", 9),
    "\x01\x01\x01",
    "Film\x1b[31m.2019",
};

TEST(Hostile, InvalidUtf8NeverCrashesAndResultsStayValid) {
  for (const auto& s : kBroken) {
    // The text goes in as a file name, as folder and file, as a show folder above Season 1 and
    // bare, with no folder at all, since folder names are read as well as file names.
    for (const std::string& path :
         {"/media/Movies/" + s + ".mkv", "/media/" + s + "/" + s + "/" + s + ".mkv", "/media/TV/" + s + "/Season 1/" + s + ".mkv",
          s}) {
      Naming n;
      parseName(n, path);
      expectValid(n, path);
      parseName(n, path, "/media");
      expectValid(n, path);
    }
    // The single steps are also called on the raw bytes, with no parseName ahead of them. Where
    // the result is cast to void, returning at all is the test; tailEpisodes is even started ten
    // bytes past the end.
    const auto ft = FolderTitle(s);
    EXPECT_TRUE(validUtf8(ft.title)) << shown(s);
    EXPECT_TRUE(validUtf8(homeVideo(s, {s}).title)) << shown(s);
    EXPECT_TRUE(validUtf8(folderLabel({s}))) << shown(s);
    EXPECT_TRUE(validUtf8(squash(s))) << shown(s);
    EXPECT_TRUE(validUtf8(tidy(s))) << shown(s);
    (void)normalize(s);
    (void)stripSite(s);
    (void)protectInitials(s);
    (void)hasLetter(s);
    (void)oneLetter(s);
    (void)usableTitle(s);
    (void)sceneShort(s);
    (void)genericDir(s);
    (void)seasonOfDir(s);
    (void)parseDir(s);
    (void)findEpisode(s, true, true, 1);
    (void)tailEpisodes(s, s.size(), 1);
    (void)tailEpisodes(s, s.size() + 10, 1);
  }
  // Code points that are no characters are never written out as invalid UTF-8.
  for (char32_t c : {char32_t{0xd800}, char32_t{0xdfff}, char32_t{0x110000}, char32_t{0xffffffff}}) {
    // Tried are both ends of the surrogate range, the first number past Unicode and the largest
    // 32-bit value; an empty result is as good as a valid one.
    const auto f = fold(c);
    if (f) {
      EXPECT_TRUE(validUtf8(*f)) << "fold(" << static_cast<std::uint32_t>(c) << ")";
    }
  }
}

TEST(Hostile, NamesOfDotsDashesAndNothing) {
  for (const std::string stem : {"...", "---", "- - -", ".", "", " ", "()", "[]", "[", "-.-._", "\xe2\x80\x8b"}) {
    const std::string path = "/media/Movies/" + stem + ".mkv";
    Naming n;
    parseName(n, path);
    expectValid(n, path);
    EXPECT_FALSE(n.Home) << shown(path);
    // No root is given, so Movies is within reach as a folder name, and must not be taken for a
    // show.
    EXPECT_EQ(n.Show, "") << shown(path);
    EXPECT_EQ(n.Year, 0) << shown(path);
  }
}

// Speed is the benchmarks' business (bench/micro); a parser that went quadratic on these
// would run into the test's time-out.
TEST(Hostile, LongPathsAndDeepFolders) {
  std::vector<std::string> paths;
  paths.push_back("/media/Movies/" + std::string(4000, 'A') + ".mkv");
  std::string words;
  while (words.size() < 4000) words += "Word.";
  paths.push_back("/media/Movies/" + words + "2019.mkv");
  std::string hebrew;
  while (hebrew.size() < 4000) hebrew += "\xd7\xa4\xd7\xa8\xd7\xa7 ";
  paths.push_back("/media/TV/" + hebrew + "/" + hebrew + ".mkv");
  // Each repeat is 16 bytes, so 250 of them make 4000, and the last dot serves as the one before
  // mkv.
  std::string markers;
  while (markers.size() < 4000) markers += "S01E01-E02.1x01.";
  paths.push_back("/media/TV/Show/" + markers + "mkv");
  paths.push_back("/media/TV/Show/Show " + std::string(4000, '-') + " 05.mkv");
  paths.push_back("/media/TV/Show/[" + std::string(4000, '[') + " Show.mkv");
  paths.push_back("/media/" + std::string(4000, '.') + "/x.mkv");
  std::string deep = "/media";
  for (int i = 0; i < 200; ++i) deep += "/folder" + std::to_string(i);
  paths.push_back(deep + "/Film.2019.mkv");
  for (const auto& p : paths) {
    Naming n;
    parseName(n, p);
    // Only the start of the path is passed on, so that a failure does not print thousands of
    // bytes.
    expectValid(n, p.substr(0, 60));
  }
  Naming n;
  parseName(n, deep + "/Film.2019.mkv");
  EXPECT_EQ(n.Year, 2019);
  EXPECT_EQ(dirsOf(deep + "/x.mkv"), (std::vector<std::string>{"folder199", "folder198", "folder197", "folder196"}));
}

}  // namespace
}  // namespace vimbrel::media
