// The first half of the file-name parser: normalising a name, cutting it into tokens,
// recognising tags, years and editions, and reading a film's title from the tokens.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "media/names.h"
#include "media/names_internal.h"
#include "media/names_testing.h"

namespace vimbrel::media {
namespace {

using testing::expectNaming;
using testing::NameCase;
using testing::shown;
using testing::tok;
using testing::tokensOf;

// The five film-title steps over one stem, as the parser runs them for files and folders.
struct Film {
  std::string title;
  // 0 stands for no year. It cannot clash with a real one, as the window of accepted years starts
  // at 1880.
  int year = 0;
  // Holds the labels of the editions found, joined by a space, or nothing when the name has none.
  std::string edition;
};
// Only the tokens before scan.end become the title; year and edition come straight from the scan.
// For "The.Matrix.1999.1080p.BluRay.x264-GRP" the head is "The" and "Matrix", and 1999 is in
// scan.year.
Film filmOf(std::string_view name) {
  const auto tokens = tokensOf(name);
  const auto scan = scanTitle(tokens);
  // scan.end is an unsigned index and iterator arithmetic is signed, hence the cast. The index
  // must not exceed the token count, or the range would run past the vector. An end of 0 gives an
  // empty head, for which finishTitle returns an empty string.
  const std::vector<Token> head(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(scan.end));
  return {finishTitle(head), scan.year, scan.edition};
}

const std::string M = std::string(1, kDotMarker);

// ---- normalize ----

struct TextCase {
  // The row type is shared by the tables for normalize, stripSite, protectInitials, tidy and
  // squash, all of which map one string to another.
  std::string in;
  std::string want;
};

// The rows pin how the steps of normalize interact. Initials have to be protected before dots
// become spaces, or "S.W.A.T." would fall into four words. A channel count is kept only when it
// stands alone: "Film.5.1.x264" keeps its inner dot, "Film.DD5.1.x264" does not. Round brackets
// get a space in front for a year, as in "Movie(2019)", but not for "Movie(1080p)".
TEST(Normalize, WritesOneCleanLineOfWords) {
  // Some literals are split in two, as in "\x80" "2019" or "\xbf" "Film". A hex escape takes in
  // every hex digit that follows it, so without the split the digits 2019 or the letter F would
  // become part of the escape.
  const std::vector<TextCase> cases = {
      {"The.Matrix.1999.1080p.BluRay.x264-GRP", "The Matrix 1999 1080p BluRay x264-GRP"},
      {"Some_Film__Name  2019", "Some Film Name 2019"},
      {"  spaced   out  ", "spaced out"},
      // Slug names: only all-lower-case names without spaces, dots or underscores.
      {"the-dark-knight-2008", "the dark knight 2008"},
      {"spider-man", "spider-man"},
      {"The-Dark-Knight-2008", "The-Dark-Knight-2008"},
      // Square brackets glued to a word get a space on their outer side.
      {"Movie[1080p]", "Movie [1080p]"},
      {"[Group]Title", "[Group] Title"},
      {"Movie(2019)", "Movie (2019)"},
      {"Movie(1080p)", "Movie(1080p)"},
      // H.264 in all its spellings reads h264.
      {"Movie.H.264", "Movie h264"},
      {"Movie H 265", "Movie h265"},
      {"Movie.h264", "Movie h264"},
      // Database ids vanish; an edition in braces stays as words.
      {"Movie {imdb-tt0133093} (1999)", "Movie (1999)"},
      {"Movie {TMDB-603}", "Movie"},
      {"Alien (1979) {edition-Director's Cut}", "Alien (1979) Director's Cut"},
      // Dots that must survive: initials and audio channels.
      {"S.W.A.T.2017.S01E01", "S" + M + "W" + M + "A" + M + "T" + M + " 2017 S01E01"},
      {"S.H.I.E.L.D.2019", "S" + M + "H" + M + "I" + M + "E" + M + "L" + M + "D" + M + " 2019"},
      {"A.Movie", "A Movie"},
      {"Film.5.1.x264", "Film 5" + M + "1 x264"},
      {"Film.7.1", "Film 7" + M + "1"},
      {"Film.DD5.1.x264", "Film DD5 1 x264"},
      // Folding: full-width forms, odd spaces, invisible marks, lenticular brackets.
      {"\xef\xbc\xad\xef\xbd\x8f\xef\xbd\x96\xef\xbd\x89\xef\xbd\x85", "Movie"},
      {"Movie\xc2\xa0Name\xe3\x80\x80" "2019", "Movie Name 2019"},
      {"Mo\xe2\x80\x8bvie\xe2\x80\x8f", "Movie"},
      {"\xef\xbb\xbf" "Film", "Film"},
      {"\xe3\x80\x90Group\xe3\x80\x91" "Film", "[Group] Film"},
      // A leading web-site mark goes, with the separator after it.
      {"www.example.com - Film.Title.2010", "Film Title 2010"},
      {"[www.example.org] Film.Title.2010", "Film Title 2010"},
      {"site.net - Film.Title.2010", "Film Title 2010"},
      {"", ""},
      {"...", ""},
  };
  // EXPECT rather than ASSERT lets the loop go on after a failing row, so one run reports all the
  // rows that differ. The input is put in the message because the line number is the same for the
  // whole table.
  for (const auto& c : cases) EXPECT_EQ(normalize(c.in), c.want) << "normalize(" << shown(c.in) << ")";
}

TEST(Normalize, SiteMarks) {
  const std::vector<TextCase> cases = {
      {"www.example.com - Film", "Film"},
      {"(www.example.net) Film", "Film"},
      {"[example.org] Film", "Film"},
      {"example.ru - Film", "Film"},
      {"WWW.EXAMPLE.COM.Film", "Film"},
      // Nothing would be left: the mark is kept.
      {"www.example.com", "www.example.com"},
      {"www.example.com - ", "www.example.com - "},
      {"Film www.example.com", "Film www.example.com"},
      {"Film", "Film"},
  };
  for (const auto& c : cases) EXPECT_EQ(stripSite(c.in), c.want) << "stripSite(" << shown(c.in) << ")";
}

// A run needs at least two single letters, so "A.Movie" is left alone, and digits do not count, so
// "1.2.3" stays. In "Film.A.B" the dot after "Film" remains for the later step, A and B each get a
// marker, and a space closes the run; normalize trims that space at the end of a line. The Hebrew
// row shows that a letter is one character, not one byte.
TEST(Normalize, ProtectInitials) {
  const std::vector<TextCase> cases = {
      {"S.H.I.E.L.D.2019", "S" + M + "H" + M + "I" + M + "E" + M + "L" + M + "D" + M + " 2019"},
      {"A.Movie", "A.Movie"},
      {"No dots here", "No dots here"},
      {"Film.A.B", "Film.A" + M + "B" + M + " "},
      {"\xd7\x90.\xd7\x91.Film", "\xd7\x90" + M + "\xd7\x91" + M + " Film"},
      {"1.2.3", "1.2.3"},
  };
  for (const auto& c : cases) EXPECT_EQ(protectInitials(c.in), c.want) << "protectInitials(" << shown(c.in) << ")";
}

struct FoldCase {
  char32_t c;
  // No value means that the character disappears from the name. A string is used for the rest
  // because the result is UTF-8 and may take several bytes.
  std::optional<std::string> want;
};

// The full-width rows sit on the edges of their block. Taking 0xFEE0 from U+FF01 gives 0x21, "!",
// and from U+FF5E gives 0x7E, "~"; U+FF5F is just outside and comes back as its own three UTF-8
// bytes. The pairs U+202A with U+202E and U+2066 with U+2069 likewise mark both ends of the ranges
// of direction marks that vanish.
TEST(Normalize, FoldsCharacters) {
  const std::vector<FoldCase> cases = {
      {U'a', "a"},
      {U'\u00a0', " "},
      {U'\u3000', " "},
      {U'\u061c', std::nullopt},
      {U'\u200b', std::nullopt},
      {U'\u200f', std::nullopt},
      {U'\u202a', std::nullopt},
      {U'\u202e', std::nullopt},
      {U'\u2066', std::nullopt},
      {U'\u2069', std::nullopt},
      {U'\ufeff', std::nullopt},
      {U'\u3010', "["},
      {U'\u3011', "]"},
      {U'\uff01', "!"},
      {U'\uff21', "A"},
      {U'\uff5e', "~"},
      {U'\uff5f', "\xef\xbd\x9f"},
      {U'\u2010', "\xe2\x80\x90"},
      {U'\u05d0', "\xd7\x90"},
  };
  // The cast makes the message print a number: char32_t has no usable stream output of its own on
  // a narrow stream. With std::hex it reads like the U+ notation of the table.
  for (const auto& c : cases)
    EXPECT_EQ(fold(c.c), c.want) << "fold(U+" << std::hex << static_cast<std::uint32_t>(c.c) << ")";
}

// ---- tokens ----

TEST(Tokens, RawAndCore) {
  // raw is the word as it is to be shown, core the form for comparing: lower case, with brackets,
  // quotes and closing punctuation taken off both ends. An apostrophe inside a word stays, so
  // "director's" can still be recognised. A dash is not trimmed, which is why "-" keeps its core
  // while "()" ends with an empty one. Lower-casing covers accented and Cyrillic letters too.
  const std::vector<std::pair<std::string, Token>> cases = {
      {"Movie", tok("Movie", "movie")},
      {"[Group]", tok("[Group]", "group")},
      {"(1999)", tok("(1999)", "1999")},
      {"Title!?", tok("Title!?", "title")},
      {"\"Quoted\"", tok("\"Quoted\"", "quoted")},
      {"'Tis", tok("'Tis", "tis")},
      {"Director's", tok("Director's", "director's")},
      {"~*Star*~", tok("~*Star*~", "star")},
      {"`a`;:,", tok("`a`;:,", "a")},
      {"<{x}>", tok("<{x}>", "x")},
      {"S" + M + "W" + M + "A" + M + "T" + M, tok("S.W.A.T.", "s.w.a.t.")},
      {"-", tok("-", "-")},
      {"()", tok("()", "")},
      {"\xc3\x89" "COLE", tok("\xc3\x89" "COLE", "\xc3\xa9" "cole")},
      {"\xd0\x91\xd0\xa0\xd0\x90\xd0\xa2", tok("\xd0\x91\xd0\xa0\xd0\x90\xd0\xa2", "\xd0\xb1\xd1\x80\xd0\xb0\xd1\x82")},
  };
  // The two halves are compared one by one so that a failure says whether the shown form or the
  // compared form is off.
  for (const auto& [word, want] : cases) {
    const Token got = mkToken(word);
    EXPECT_EQ(got.raw, want.raw) << "raw of mkToken(" << shown(word) << ")";
    EXPECT_EQ(got.core, want.core) << "core of mkToken(" << shown(word) << ")";
  }
}

struct SplitCase {
  std::string line;
  // Only the raw forms, in the order of the line; order and count both have to match.
  std::vector<std::string> raws;
};

// A dash is a cut only where a year or a strong tag starts behind it. "Movie-Name-2019-1080p-GRP"
// is cut before 2019 and before 1080p; "-GRP" stays attached, since strongTok accepts a tag with a
// group behind it. "WEB-DL" is one tag and stays whole. "2021-03-04" must stay whole too, as
// findEpisode reads dates written with dashes.
TEST(Tokens, SplitsGluedWordsAtYearsAndStrongTags) {
  const std::vector<SplitCase> cases = {
      {"Movie-Name-2019-1080p-GRP", {"Movie-Name", "2019", "1080p-GRP"}},
      {"Spider-Man", {"Spider-Man"}},
      {"WEB-DL", {"WEB-DL"}},
      {"x264-GRP", {"x264-GRP"}},
      {"Movie-2019", {"Movie", "2019"}},
      {"Film-WEB-DL", {"Film", "WEB-DL"}},
      {"Show S01E01-1080p", {"Show", "S01E01", "1080p"}},
      {"2021-03-04", {"2021-03-04"}},
      // A head of nothing but brackets keeps the word whole.
      {"[-2019]", {"[-2019]"}},
      {"S" + M + "W" + M + "A" + M + "T" + M + " 2017 S01E01", {"S.W.A.T.", "2017", "S01E01"}},
      {"", {}},
      {"   ", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& t : tokenize(c.line)) got.push_back(t.raw);
    EXPECT_EQ(got, c.raws) << "tokenize(" << shown(c.line) << ")";
  }
  // The same through normalising.
  std::vector<std::string> swat;
  // normalize puts markers in place of the dots of the initials and a space before 2017, tokenize
  // cuts at the spaces, and the markers turn back into dots. Had the dots become spaces, S, W, A
  // and T would come out as four tokens.
  for (const auto& t : tokenize(normalize("S.W.A.T.2017.S01E01"))) swat.push_back(t.raw);
  EXPECT_EQ(swat, (std::vector<std::string>{"S.W.A.T.", "2017", "S01E01"}));
}

// Names without separators are cut where the title's letters meet a full episode
// marker or a year that a release word (or nothing) follows.
TEST(Tokens, UnglueCutsAtTheMarkerOrTheYear) {
  struct Case {
    std::string stem;
    // No value means the stem is not cut and is read as one word. Otherwise the parts are the
    // title, the matched year or marker, the rest, and the year as a number, which is 0 when an
    // episode marker was matched.
    std::optional<detail::Unglued> want;
  };
  using U = detail::Unglued;
  // How many digits belong to the episode depends on what follows. In "BreakingBadS01E01720pHDTV"
  // three digits would give episode 017 and leave "20pHDTV"; the cut after "S01E01" leaves the
  // release word "720p". In "ShowS01E100x264" all three digits belong to the episode, because
  // "x264" starts right after them.
  const std::vector<Case> cases = {
      {"TheDarkKnight2008BluRay1080p", U{"TheDarkKnight", "2008", "BluRay1080p", 2008}},
      {"thedarkknight2008", U{"thedarkknight", "2008", "", 2008}},
      {"Up2009REMASTERED2160p", U{"Up", "2009", "REMASTERED2160p", 2009}},
      {"Heat1995Extended", U{"Heat", "1995", "Extended", 1995}},
      {"BreakingBadS01E01720pHDTV", U{"BreakingBad", "S01E01", "720pHDTV", 0}},
      {"breakingbads01e011080p", U{"breakingbad", "s01e01", "1080p", 0}},
      {"ShowS01E01E02", U{"Show", "S01E01E02", "", 0}},
      {"ShowS01E100x264", U{"Show", "S01E100", "x264", 0}},
      // A short marker, a year followed by random letters or by more digits, one out of
      // the window, a title of one letter or of hex letters: no cut.
      {"ShowS1E1", std::nullopt},
      {"ShowS01E1", std::nullopt},
      {"xk2019qpzrtvbnm", std::nullopt},
      {"Film20191", std::nullopt},
      {"Film2049BluRay", std::nullopt},
      {"X2000BluRay", std::nullopt},
      {"deadbeef2019BluRay", std::nullopt},
      {"Film.2019.BluRay", std::nullopt},
      {"Fi\xc3\xa9lm2019", std::nullopt},
      {"2019BluRay", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = detail::unglue(c.stem);
    // The values are read through got and want below, so both must agree on being present before
    // that. ASSERT leaves the whole test at the first disagreement; when both are absent the row
    // is done and the loop goes on.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << "unglue(" << shown(c.stem) << ")";
    if (!got) continue;
    EXPECT_EQ(got->title, c.want->title) << "unglue(" << shown(c.stem) << ")";
    EXPECT_EQ(got->mid, c.want->mid) << "unglue(" << shown(c.stem) << ")";
    EXPECT_EQ(got->rest, c.want->rest) << "unglue(" << shown(c.stem) << ")";
    EXPECT_EQ(got->year, c.want->year) << "unglue(" << shown(c.stem) << ")";
  }
  EXPECT_EQ(detail::capitalWords("TheDarkKnight"), "The Dark Knight");
  EXPECT_EQ(detail::capitalWords("MissionImpossibleIII"), "Mission Impossible III");
  EXPECT_EQ(detail::capitalWords("THEMATRIX"), "THEMATRIX");
  EXPECT_EQ(detail::capitalWords("arrival"), "arrival");
}

TEST(Tokens, JoinRaw) {
  EXPECT_EQ(joinRaw({}), "");
  // joinRaw puts one space between the raw forms, so brackets stay and the protected dots of the
  // initials come out as real dots.
  EXPECT_EQ(joinRaw({mkToken("S" + M + "W" + M), mkToken("(2019)"), mkToken("x")}), "S.W. (2019) x");
}

// ---- years ----

TEST(Years, TheWindowRunsFrom1880ToNextYear) {
  // The upper edge moves with the calendar, so it is read once and the rows below are built from
  // it. The two checks after it only bound it loosely, since an exact number would fail in another
  // year.
  const int max = maxYear();
  EXPECT_GE(max, 2027);
  EXPECT_LE(max, 2200);
  // A year is exactly four digits. "+199", "-199" and " 199" have the right length, and a lenient
  // number parser would accept them, so they show that each character has to be a digit. Both
  // edges are tried from either side: 1879 against 1880, and max against max + 1.
  const std::vector<std::pair<std::string, std::optional<int>>> cases = {
      {"1879", std::nullopt},
      {"1880", 1880},
      {"1999", 1999},
      {std::to_string(max), max},
      {std::to_string(max + 1), std::nullopt},
      {"199", std::nullopt},
      {"19999", std::nullopt},
      {"0000", std::nullopt},
      {"20a0", std::nullopt},
      {"+199", std::nullopt},
      {"-199", std::nullopt},
      {" 199", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [core, want] : cases) EXPECT_EQ(yearOf(core), want) << "yearOf(" << shown(core) << ")";
}

// ---- tags ----

TEST(Tags, StrongTokens) {
  // "[1A2B3C4D]" and "1A2B3C4D" have the same core, so the answer for a checksum has to come from
  // raw: square brackets around eight hex digits that include both letters and numerals. With a
  // dash, the part in front decides: "x264-GRP" is strong, "a-x264" is not. A bare channel count
  // takes no group, so "5.1-GRP" fails although "5.1" passes. "12ch" against "123ch" limits the
  // count to two digits.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"1080p", true},      {"2160p", true},      {"720i", true},        {"1920x1080", true},
      {"BluRay", true},     {"WEB-DL", true},     {"x264", true},        {"HDR10+", true},
      {"DTS-HD", true},     {"4K", true},         {"(1080p)", true},     {"[x265]", true},
      {"5.1", true},        {"2ch", true},        {"DD5.1", true},       {"AAC2.0", true},
      {"mp3", true},        {"dd+", true},        {"x264-GRP", true},    {"1080p-WEB", true},
      {"aac-GRP", true},    {"[1A2B3C4D]", true},
      // Not strong.
      {"DD", false},        {"dd-GRP", false},    {"5.1-GRP", false},    {"a-x264", false},
      {"1A2B3C4D", false},  {"[ABCDEFAB]", false}, {"[1A2B3C4]", false}, {"WEB", false},
      {"HDR", false},       {"Movie", false},     {"2019", false},       {"()", false},
      {"", false},          {"1080", true},       {"10bit", true},       {"12ch", true},
      {"123ch", false},
  };
  for (const auto& [raw, want] : cases) EXPECT_EQ(strongTok(mkToken(raw)), want) << "strongTok(" << shown(raw) << ")";
}

struct WeakCase {
  std::string line;
  std::size_t at;
  // The number of tokens the phrase covers, 0 when none starts at this position. A positive count
  // with an empty label is a weak word that names no edition, such as "PROPER".
  int n;
  std::string label;
};

// The longer phrase has to win. If "Extended Cut" gave 1, "Cut" would be left behind, and alone it
// is no tag, as its own row shows. Spellings fold into one label: "Directors Cut", "Director Cut"
// and "DIRECTORS EDITION" all give "Director's Cut". "Half-SBS" is one token because SBS is not
// strong enough to cut at the dash, whereas "Half SBS" takes two.
TEST(Tags, WeakPhrasesAndEditions) {
  const std::vector<WeakCase> cases = {
      {"Directors Cut", 0, 2, "Director's Cut"},
      {"Director's Cut", 0, 2, "Director's Cut"},
      {"Director Cut", 0, 2, "Director's Cut"},
      {"DIRECTORS EDITION", 0, 2, "Director's Cut"},
      {"Extended", 0, 1, "Extended"},
      {"Extended Cut", 0, 2, "Extended"},
      {"Extended Edition", 0, 2, "Extended"},
      {"Unrated Version", 0, 2, "Unrated"},
      {"Uncut", 0, 1, "Uncut"},
      {"Theatrical Cut", 0, 2, "Theatrical"},
      {"Final Cut", 0, 2, "Final Cut"},
      {"Special Edition", 0, 2, "Special Edition"},
      {"Ultimate Cut", 0, 2, "Ultimate Cut"},
      {"Ultimate Edition", 0, 2, "Ultimate Edition"},
      {"Collector's Edition", 0, 2, "Collector's Edition"},
      {"Anniversary Edition", 0, 2, "Anniversary Edition"},
      {"Remastered", 0, 1, "Remastered"},
      {"Remaster", 0, 1, "Remastered"},
      {"Restored", 0, 1, "Restored"},
      {"IMAX Edition", 0, 2, "IMAX"},
      {"IMAX", 0, 1, "IMAX"},
      {"3D", 0, 1, "3D"},
      {"HSBS", 0, 1, "3D"},
      {"H-SBS", 0, 1, "3D"},
      {"Half-SBS", 0, 1, "3D"},
      {"HTAB", 0, 1, "3D"},
      {"Half SBS", 0, 2, "3D"},
      {"SBS", 0, 1, "3D"},
      {"Criterion Collection", 0, 2, "Criterion"},
      {"Criterion", 0, 1, "Criterion"},
      // Plain weak words.
      {"PROPER", 0, 1, ""},
      {"WEB", 0, 1, ""},
      {"Hebsub", 0, 1, ""},
      {"Film Extended", 1, 1, "Extended"},
      {"Film Edition", 1, 0, ""},
      {"Cut", 0, 0, ""},
      {"Film", 0, 0, ""},
      // One past the end is no tag.
      {"Film", 1, 0, ""},
  };
  for (const auto& c : cases) {
    const auto tokens = tokenize(c.line);
    const Weak got = weakPhrase(tokens, c.at);
    EXPECT_EQ(got.n, c.n) << "weakPhrase(" << shown(c.line) << ", " << c.at << ").n";
    EXPECT_EQ(got.label, c.label) << "weakPhrase(" << shown(c.line) << ", " << c.at << ").label";
  }
}

TEST(Tags, IsTagAndTagish) {
  // The positions are Film 0, 2019 1, PROPER 2, 1080p 3 and Word 4, so 5 is one past the end.
  // There tagish is true and isTag false: the end of the name closes a phrase as a tag would, but
  // there is no token to be one. Looking one token ahead therefore needs no bounds check.
  const auto t = tokenize("Film 2019 PROPER 1080p Word");
  EXPECT_FALSE(isTag(t, 0));
  EXPECT_FALSE(isTag(t, 1));  // a year is tag-ish but no tag
  EXPECT_TRUE(tagish(t, 1));
  EXPECT_TRUE(isTag(t, 2));
  EXPECT_TRUE(isTag(t, 3));
  EXPECT_FALSE(tagish(t, 4));
  EXPECT_TRUE(tagish(t, 5));
  EXPECT_TRUE(tagish(t, 99));
  EXPECT_FALSE(isTag(t, 5));
}

// ---- release groups ----

struct GroupCase {
  std::string name;
  std::vector<std::string> raws;
  // Tells whether a leading group was taken off. The flag matters beyond the title: findEpisode
  // takes it as an argument when it judges a number after a dash.
  bool grouped;
};

// A group may span several tokens: "[Group Name] Title" is dropped up to the closing bracket, and
// "[Group Title" without one is left alone. A bracketed year is no group. With nothing but tags or
// a year behind it the group is kept, as in "[Group] [1080p]", because it may be the only name
// there is.
TEST(ReleaseGroups, LeadingGroupsGoOnlyBeforeATitleWord) {
  const std::vector<GroupCase> cases = {
      {"[Group] Title", {"Title"}, true},
      {"[Group] [1080p]", {"[Group]", "[1080p]"}, false},
      {"[2019] Title", {"[2019]", "Title"}, false},
      {"[A] [B] Title", {"Title"}, true},
      {"[Group Name] Title", {"Title"}, true},
      {"[Group] 2019", {"[Group]", "2019"}, false},
      {"[Group] 1080p Title", {"1080p", "Title"}, true},
      // A bracketed strong tag first in the rest is skipped, not a stop; it then reads as a
      // group of its own.
      {"[Group] [1080p] Title", {"Title"}, true},
      {"[Group]", {"[Group]"}, false},
      {"[Group Title", {"[Group", "Title"}, false},
      {"Title [Group]", {"Title", "[Group]"}, false},
  };
  for (const auto& c : cases) {
    // normalize has to come first: it puts the space between a closing bracket and a word glued to
    // it, and without that "[Group]Title" would reach stripGroup as a single token.
    const auto got = stripGroup(tokenize(normalize(c.name)));
    std::vector<std::string> raws;
    for (const auto& t : got.tokens) raws.push_back(t.raw);
    EXPECT_EQ(raws, c.raws) << "stripGroup of " << shown(c.name);
    EXPECT_EQ(got.grouped, c.grouped) << "grouped of " << shown(c.name);
  }
  EXPECT_TRUE(stripGroup({}).tokens.empty());
}

// ---- film titles ----

struct FilmCase {
  std::string name;
  std::string title;
  // Rows that leave year and edition at these defaults still check them: the scan must then find
  // neither.
  int year = 0;
  std::string edition;
};

// Failures inside this helper carry its own line number, whichever test called it, so each message
// names the field and the file name that was read.
void checkFilms(const std::vector<FilmCase>& cases) {
  for (const auto& c : cases) {
    const Film got = filmOf(c.name);
    EXPECT_EQ(got.title, c.title) << "title of " << shown(c.name);
    EXPECT_EQ(got.year, c.year) << "year of " << shown(c.name);
    EXPECT_EQ(got.edition, c.edition) << "edition of " << shown(c.name);
  }
}

// In "Blade.Runner.2049.2017.1080p.WEB-DL" both numbers are scanned, the later one before 1080p
// wins, and 2049 stays in the title. A weak word needs support: "WEB" goes when 1080p follows and
// stays at the end of "The Lord of the Rings WEB". A disc number goes in either spelling, "CD 2"
// or "CD1", while a part goes only when glued: "Part2" is dropped, "Part 2" is kept.
TEST(FilmTitles, ReadTitleYearAndEdition) {
  checkFilms({
      {"The.Matrix.1999.1080p.BluRay.x264-GRP", "The Matrix", 1999, ""},
      {"Blade.Runner.2049.2017.1080p.WEB-DL", "Blade Runner 2049", 2017, ""},
      {"2001.A.Space.Odyssey.1968.REMASTERED.720p", "2001 A Space Odyssey", 1968, "Remastered"},
      {"Movie.Name.2019.Directors.Cut.UNRATED.1080p", "Movie Name", 2019, "Director's Cut Unrated"},
      {"Alien (1979) {edition-Director's Cut}", "Alien", 1979, "Director's Cut"},
      {"Matrix, The (1999)", "The Matrix", 1999, ""},
      {"the-dark-knight-2008", "the dark knight", 2008, ""},
      {"www.example.com - Film.Title.2010", "Film Title", 2010, ""},
      {"[www.example.org] Film.Title.2010", "Film Title", 2010, ""},
      {"site.net - Film.Title.2010", "Film Title", 2010, ""},
      {"Heat.1995.EXTENDED.HDR.2160p", "Heat", 1995, "Extended"},
      {"Toy.Story.2.1999.DVDRip", "Toy Story 2", 1999, ""},
      {"Film Name CD 2", "Film Name", 0, ""},
      {"Film.Name.CD1", "Film Name", 0, ""},
      {"Some Film Part 2", "Some Film Part 2", 0, ""},
      {"Some.Film.Part2.2011", "Some Film", 2011, ""},
      {"The Lord of the Rings WEB", "The Lord of the Rings WEB", 0, ""},
      {"Film Title Real Proper", "Film Title", 0, ""},
      {"Movie Name WEB 1080p", "Movie Name", 0, ""},
      {"Tom and Jerry and", "Tom and Jerry", 0, ""},
      {"Movie (2019", "Movie", 2019, ""},
      {"Movie Name (", "Movie Name", 0, ""},
      {"[ABC] Film", "Film", 0, ""},
      {"[2019] Film", "[2019] Film", 0, ""},
      {"S.W.A.T.2017", "S.W.A.T.", 2017, ""},
      {"Movie-Name-2019-1080p-GRP", "Movie-Name", 2019, ""},
      {"Spider-Man.2002.720p", "Spider-Man", 2002, ""},
  });
}

TEST(FilmTitles, YearsAtTheEdgesAndTitlesThatAreNumbers) {
  // One year past the window, worked out at run time for the same reason as in the year tests.
  // Such a number is an ordinary word, so it has to show up in the title while the year stays 0.
  const std::string next = std::to_string(maxYear() + 1);
  checkFilms({
      {"Film.1879", "Film 1879", 0, ""},
      {"Film.1880", "Film", 1880, ""},
      {"Film." + std::to_string(maxYear()), "Film", maxYear(), ""},
      {"Film." + next, "Film " + next, 0, ""},
      {"2001 A Space Odyssey (1968)", "2001 A Space Odyssey", 1968, ""},
      {"1917 (2019)", "1917", 2019, ""},
      {"1917", "1917", 0, ""},
      // The first token is never the year.
      {"2019", "2019", 0, ""},
      // The last year before the first strong tag is the year; earlier ones are title words.
      {"Film.2019.2020", "Film 2019", 2020, ""},
      // A year after a weak tag still counts, one after a strong tag does not.
      {"Film.PROPER.2019", "Film", 2019, ""},
      {"Film.1080p.2019", "Film", 0, ""},
      // No real word before it: the year is part of the title.
      {"The 1999", "The 1999", 0, ""},
  });
}

// Labels are collected in the order they appear, each once: "Extended.UNRATED.Extended" gives
// "Extended Unrated". An edition in front of the year ends the title without ending the search, so
// "Film.Final.Cut.2010" has the title "Film" and still finds 2010.
TEST(FilmTitles, Editions) {
  checkFilms({
      {"Film.2019.Extended.Cut.1080p", "Film", 2019, "Extended"},
      {"Film.2019.Theatrical.Cut", "Film", 2019, "Theatrical"},
      {"Film.Final.Cut.2010", "Film", 2010, "Final Cut"},
      {"Film.1999.Collector's.Edition", "Film", 1999, "Collector's Edition"},
      {"Film.2010.Criterion.Collection.1080p", "Film", 2010, "Criterion"},
      {"Film.2010.IMAX.2160p", "Film", 2010, "IMAX"},
      {"Film.2010.UNCUT.DVDRip", "Film", 2010, "Uncut"},
      {"Film.2010.Special.Edition", "Film", 2010, "Special Edition"},
      // 3D in its spellings; one label however many 3D words follow.
      {"Film.2019.3D.HSBS.1080p", "Film", 2019, "3D"},
      {"Film.2019.Half.SBS", "Film", 2019, "3D"},
      {"Film.2019.H-SBS.1080p", "Film", 2019, "3D"},
      {"Film.2019.Half-SBS", "Film", 2019, "3D"},
      {"Film.2019.HTAB", "Film", 2019, "3D"},
      {"Film.3D.2019", "Film", 2019, "3D"},
      {"Film.2019.Extended.Cut.3D.HSBS", "Film", 2019, "Extended 3D"},
      {"Film.2019.Extended.UNRATED.Extended", "Film", 2019, "Extended Unrated"},
      {"Movie.Extended", "Movie", 0, "Extended"},
      // No real word before the phrase: it is the title.
      {"The.Extended", "The Extended", 0, ""},
      {"Film.2019.PROPER.REPACK", "Film", 2019, ""},
  });
}

// A filler word is dropped only from the end of a name that no tag or year has cut: "Film.and"
// becomes "Film", "Film.and.2019" keeps "and". A lone sign is different: "&" and "-" go in either
// case. "and.the" stays, since dropping both words would leave no title at all.
TEST(FilmTitles, TagsAndFillerWords) {
  checkFilms({
      {"Film HDR", "Film", 0, ""},
      {"Film Dual Audio 1080p", "Film", 0, ""},
      {"Film Complete", "Film Complete", 0, ""},
      {"Film [1080p]", "Film", 0, ""},
      {"[Group] Film 2019 1080p", "Film", 2019, ""},
      {"Film.2019.DD5.1.x264", "Film", 2019, ""},
      {"Film.and", "Film", 0, ""},
      {"and.the", "and the", 0, ""},
      // Cut at a strong tag or a year, the title keeps its filler word.
      {"The.1080p", "The", 0, ""},
      {"Film.and.2019", "Film and", 2019, ""},
      {"Film -", "Film", 0, ""},
      {"Film & 1080p", "Film", 0, ""},
      {"Film disc-2", "Film", 0, ""},
      {"Film pt3", "Film", 0, ""},
      {"Film DVD 1", "Film", 0, ""},
      {"", "", 0, ""},
  });
}

TEST(FilmTitles, NoTokensGiveAnEmptyScan) {
  // end has to be 0 here, because filmOf adds it to the start of the vector; any other value would
  // point outside an empty one.
  const TitleScan s = scanTitle({});
  EXPECT_EQ(s.end, 0u);
  EXPECT_EQ(s.year, 0);
  EXPECT_EQ(s.edition, "");
  EXPECT_EQ(finishTitle({}), "");
}

// An article moves to the front only when it is the last word after the comma, so "Batman, the
// Dark" is unchanged, and it keeps its case: "Thing, an" gives "an Thing". A stray bracket goes
// from either end, repeatedly if needed, but a matching pair stays, and so does the open one in
// "Film (US", which has text behind it. Long dashes take three bytes in UTF-8 and must be removed
// whole.
TEST(FilmTitles, Tidy) {
  const std::vector<TextCase> cases = {
      {"Matrix, The", "The Matrix"},
      {"Beauty, A", "A Beauty"},
      {"Thing, an", "an Thing"},
      {"Batman, the Dark", "Batman, the Dark"},
      {"Title -", "Title"},
      {" :Title; ", "Title"},
      {"\xe2\x80\x94Title\xe2\x80\x93", "Title"},
      {"(Title", "Title"},
      {"Title (", "Title"},
      {"[Title", "Title"},
      {"Title [", "Title"},
      {"Title)", "Title"},
      {"Title]", "Title"},
      {"Title ))", "Title"},
      {"(Title)", "(Title)"},
      {"Film (US", "Film (US"},
      {"---", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tidy(c.in), c.want) << "tidy(" << shown(c.in) << ")";
}

// A number can be a title up to four digits: "1234" passes, "12345" does not. A generic word with
// a number is refused up to two digits, so "movie 12" fails and "movie 123" passes. "deadbeef" and
// "a1b2c3d4" read as hashes, but a second word, as in "Deadbeef Film", makes a title again. When
// the answer is false, the parser may look to the folder for a better name.
TEST(FilmTitles, Usable) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"1917", true},
      {"300", true},
      {"1234", true},
      {"The Matrix", true},
      {"New Girl", true},
      {"movie 123", true},
      {"Deadbeef Film", true},
      {"\xd7\xa1\xd7\xa8\xd7\x98", true},
      {"12345", false},
      {"12345678", false},
      {"video 2", false},
      {"Video2", false},
      {"cd1", false},
      {"CD 1", false},
      {"part 2", false},
      {"Movie", false},
      {" Movie ", false},
      {"movie 12", false},
      {"Index", false},
      {"deadbeef", false},
      {"a1b2c3d4", false},
      {"123e4567-e89b-12d3-a456-426614174000", false},
      {"---", false},
      {"  ", false},
      {"", false},
  };
  for (const auto& [title, want] : cases) EXPECT_EQ(usableTitle(title), want) << "usableTitle(" << shown(title) << ")";
}

TEST(FilmTitles, SceneShortSquashAndLetters) {
  // The limit is 14 characters, tried with 14 and 15 letters. Capitals, spaces and letters beyond
  // ASCII rule a name out, as they suggest a title somebody wrote out in full.
  const std::vector<std::pair<std::string, bool>> scene = {
      {"tgx-mvie", true},    {"a", true},           {"grp-matrix1080", true}, {"abcdefghijklmn", true},
      {"abcdefghijklmno", false}, {"Movie", false}, {"some film", false},     {"", false},
      {"\xc3\xa9t\xc3\xa9", false},
  };
  for (const auto& [title, want] : scene) EXPECT_EQ(sceneShort(title), want) << "sceneShort(" << shown(title) << ")";

  // Squashing keeps letters and digits of any script in lower case and drops the rest, so
  // "Spider-Man" and "Spider Man" compare equal. A name of signs alone squashes to nothing.
  const std::vector<TextCase> squashed = {
      {"The Matrix (1999)", "thematrix1999"},
      {"Spider-Man: No Way Home", "spidermannowayhome"},
      {"\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd7\xa2\xd7\x95\xd7\x9c\xd7\x9d",
       "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d\xd7\xa2\xd7\x95\xd7\x9c\xd7\x9d"},
      {"\xc3\x89" "COLE", "\xc3\xa9" "cole"},
      {"--- ...", ""},
      {"", ""},
  };
  for (const auto& c : squashed) EXPECT_EQ(squash(c.in), c.want) << "squash(" << shown(c.in) << ")";

  // Letters count in any script, here Hebrew, Cyrillic and Chinese beside Latin.
  EXPECT_TRUE(hasLetter("a1"));
  EXPECT_TRUE(hasLetter("\xd7\xa9"));
  EXPECT_TRUE(hasLetter("\xd0\x96"));
  EXPECT_TRUE(hasLetter("\xe4\xb8\xad"));
  EXPECT_FALSE(hasLetter("123"));
  EXPECT_FALSE(hasLetter("--- !"));
  EXPECT_FALSE(hasLetter(""));
  // The length is counted in characters: the Hebrew letter and the accented e are two bytes each
  // and still one letter. A digit or a dash is one character but no letter.
  EXPECT_TRUE(oneLetter("a"));
  EXPECT_TRUE(oneLetter("\xd7\xa9"));
  EXPECT_TRUE(oneLetter("\xc3\xa9"));
  EXPECT_FALSE(oneLetter("ab"));
  EXPECT_FALSE(oneLetter("1"));
  EXPECT_FALSE(oneLetter("-"));
  EXPECT_FALSE(oneLetter(""));
}

// ---- whole paths read as films ----

class FilmPaths : public ::testing::TestWithParam<NameCase> {};
// These rows go through the whole parser, folders included, unlike filmOf, which sees a single
// name. The root comes from the row as well; the rows below leave it at its default.
TEST_P(FilmPaths, Read) { expectNaming(GetParam().path, GetParam().root, GetParam().want); }

// Fields left out of a row hold their defaults, so a plain film expects no show and no episode. In
// the second row "grp-matrix1080" is lower case, has a dash and is exactly 14 characters long, so
// it passes as a scene abbreviation and the title comes from the release folder. The test names
// carry the position of the row, so adding one in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Names, FilmPaths,
    ::testing::Values(
        NameCase{"/media/Movies/The Matrix (1999)/movie.mkv", {.Title = "The Matrix", .Year = 1999}},
        NameCase{"/media/Movies/The.Matrix.1999.1080p.BluRay.x264-GRP/grp-matrix1080.mkv",
                 {.Title = "The Matrix", .Year = 1999}},
        NameCase{"/media/Videos/movie.mkv", {.Title = "movie"}},
        NameCase{"/media/Movies/The.Matrix.1999.1080p.BluRay.x264-GRP.mkv", {.Title = "The Matrix", .Year = 1999}},
        NameCase{"/media/Movies/Heat.1995.EXTENDED.HDR.2160p.mkv",
                 {.Title = "Heat", .Year = 1995, .Edition = "Extended"}},
        NameCase{"/media/Movies/1917 (2019).mkv", {.Title = "1917", .Year = 2019}},
        NameCase{"/media/Movies/1917.mkv", {.Title = "1917"}},
        NameCase{"/media/Movies/2001 A Space Odyssey (1968).mkv", {.Title = "2001 A Space Odyssey", .Year = 1968}},
        // A file without a year takes its film folder's when the folder names the same
        // title (compared squashed); another title never does.
        NameCase{"/media/Movies/Arrival (2016)/Arrival.mkv", {.Title = "Arrival", .Year = 2016}},
        // "Film" is a generic title, in the file and in the folder: nothing better is found.
        NameCase{"/media/Movies/Film (2001)/Film.mkv", {.Title = "Film"}},
        // The folder's edition fills in when the file names none.
        NameCase{"/media/Movies/Alien (1979) {edition-Director's Cut}/movie.mkv",
                 {.Title = "Alien", .Year = 1979, .Edition = "Director's Cut"}},
        NameCase{"/media/Movies/Alien (1979) {edition-Director's Cut}/Alien.1979.Theatrical.mkv",
                 {.Title = "Alien", .Year = 1979, .Edition = "Theatrical"}},
        // A sample takes its film's title; a disc number goes.
        NameCase{"/media/Movies/Arrival (2016)/Arrival.2016.sample.mkv", {.Title = "Arrival", .Year = 2016}},
        NameCase{"/media/Movies/Arrival (2016)/Arrival.2016.CD2.mkv", {.Title = "Arrival", .Year = 2016}},
        // An extras folder is no season folder and the extra's own title stands.
        NameCase{"/media/Movies/Arrival (2016)/Extras/Behind the Scenes.mkv", {.Title = "Behind the Scenes"}},
        NameCase{"/media/TV/Show/Extras/Bloopers.mkv", {.Title = "Bloopers"}},
        // An unusable file title in a folder of its own: the folder's title, the file's year.
        NameCase{"/media/Movies/Arrival/video.2010.mkv", {.Title = "Arrival", .Year = 2010}},
        // A scene abbreviation with a dash in a folder with a year.
        NameCase{"/media/Movies/Some Film (2015)/sf-mvie.mkv", {.Title = "Some Film", .Year = 2015}},
        // The squashed folder title contains the abbreviation: it stays.
        NameCase{"/media/Movies/The.Matrix.1999.1080p.BluRay/matrix.mkv", {.Title = "matrix"}},
        NameCase{"/media/Movies/Show - 2019.mkv", {.Title = "Show", .Year = 2019}},
        NameCase{"/media/Movies/Arrival (2016)/arrival.mkv", {.Title = "arrival", .Year = 2016}},
        NameCase{"/media/Movies/Spider-Man (2002)/Spider Man.mkv", {.Title = "Spider Man", .Year = 2002}},
        NameCase{"/media/Movies/Matrix, The (1999)/The Matrix.mkv", {.Title = "The Matrix", .Year = 1999}},
        NameCase{"/media/Movies/The Matrix (1999)/Disc 1/The.Matrix.mkv", {.Title = "The Matrix", .Year = 1999}},
        NameCase{"/media/Movies/Arrival.2016.1080p.BluRay/Arrival.mkv", {.Title = "Arrival", .Year = 2016}},
        NameCase{"/media/Movies/Arrival (2016)/Arrival Extended.mkv",
                 {.Title = "Arrival", .Year = 2016, .Edition = "Extended"}},
        // The file's own year stands, and another film's folder gives none.
        NameCase{"/media/Movies/Arrival (2016)/Arrival.2015.mkv", {.Title = "Arrival", .Year = 2015}},
        NameCase{"/media/Movies/Sicario (2015)/Arrival.mkv", {.Title = "Arrival"}},
        // Written without separators: the year is read before the name could count as a
        // hash, the title's words coming from capitals or from the folder.
        NameCase{"/media/Movies/TheDarkKnight2008BluRay1080p.mkv", {.Title = "The Dark Knight", .Year = 2008}},
        NameCase{"/media/Movies/The Dark Knight/THEDARKKNIGHT2008BLURAY1080P.mkv",
                 {.Title = "The Dark Knight", .Year = 2008}},
        // Too short to be a hash: read as the one word it is, as before.
        NameCase{"/media/Movies/TheDarkKnight2008.mkv", {.Title = "TheDarkKnight2008"}}));

}  // namespace
}  // namespace vimbrel::media
