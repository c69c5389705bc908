// The title-word rules every comparison of titles goes through.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "meta/match_internal.h"
#include "meta/metadata.h"
#include "meta/text.h"

namespace vimbrel::meta {
namespace {

using Words = std::vector<std::string>;

TEST(Words, SplitLowerFoldAndDropArticle) {
  const struct {
    std::string text;
    Words want;
  } cases[] = {
      {"The Matrix", {"matrix"}},
      {"A", {"a"}},  // a lone article is the whole title
      {"The", {"the"}},
      {"An American Werewolf in London", {"american", "werewolf", "in", "london"}},
      {"2001: A Space Odyssey", {"2001", "a", "space", "odyssey"}},  // only a leading article goes
      {"Fast & Furious", {"fast", "and", "furious"}},
      {"Fast&Furious", {"fast", "and", "furious"}},
      {"AMÉLIE", {"amelie"}},
      {"Ame\u0301lie", {"amelie"}},  // decomposed accent reads as the composed one
      {"Spider-Man: No Way Home", {"spider", "man", "no", "way", "home"}},
      {"Ocean's Eleven", {"ocean", "s", "eleven"}},
      {"Die Straße", {"die", "strasse"}},
      {"Æon Flux", {"aeon", "flux"}},
      {"Œuvre", {"oeuvre"}},
      {"WALL·E", {"wall", "e"}},
      {"Ÿ Ñ Ç", {"y", "n", "c"}},
      {"הבית 2", {"הבית", "2"}},
      {"ДОМ", {"дом"}},
      {"東京物語", {"東京物語"}},
      {"  ...  ", {}},
      {"", {}},
      // Invalid UTF-8: bad bytes separate words and never end the walk early.
      {"Bad\xffTitle", {"bad", "title"}},
      {"End\xc3", {"end"}},
      {"\xe2\x82", {}},
      {"\xed\xa0\x80x", {"x"}},  // an encoded surrogate is not a letter
  };
  for (const auto& c : cases) EXPECT_EQ(words(c.text), c.want) << c.text;
}

TEST(Words, SameWords) {
  const struct {
    std::string a, b;
    bool want;
  } cases[] = {
      {"The Matrix", "matrix", true},
      {"Amélie", "Amelie", true},
      {"Amélie", "AMELIE", true},
      {"Fast & Furious", "Fast and Furious", true},
      {"Spider-Man", "Spider Man", true},
      {"The Office", "Office", true},
      {"A", "a", true},
      {"Up", "Up in the Air", false},
      {"Star Wars", "Wars Star", false},  // order counts
      {"!!!", "", false},                  // no words match nothing
      {"", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(sameWords(c.a, c.b), c.want) << c.a << " | " << c.b;
}

TEST(Words, SameTitle) {
  const struct {
    std::string title;
    int year;
    std::string found;
    int foundYear;
    bool want;
  } cases[] = {
      {"Up", 2009, "Up", 1990, true},  // same words: years do not matter
      {"Up", 2009, "Up in the Air", 2009, true},
      {"Up", 2009, "Up in the Air", 2010, false},
      {"Up", 0, "Up in the Air", 0, false},
      {"Up in the Air", 2009, "Up", 2009, true},  // the short list may be the found one
      {"Up in the Air", 2009, "Up", 1990, false},
      {"Blade Runner", 1982, "Blade Runner 2049", 2017, true},  // two words contained
      {"Runner Blade", 0, "The Blade Runner", 0, true},         // as a set
      {"Blade Runner", 1982, "Blade Trinity", 2004, false},
      {"Star Wars", 1977, "Star Trek", 1977, false},
      {"The Matrix", 1999, "Matrix", 1999, true},
      {"Heat", 1995, "", 1995, false},
      {"", 0, "", 0, false},
      {"!!", 1995, "!!", 1995, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sameTitle(c.title, c.year, c.found, c.foundYear), c.want)
        << c.title << " " << c.year << " | " << c.found << " " << c.foundYear;
}

TEST(Words, OtherScript) {
  const struct {
    std::string text;
    bool want;
  } cases[] = {
      {"The Matrix", false},
      {"Amélie", false},
      {"Łódź", false},   // Latin Extended-A
      {"Ærø ÿ", false},  // Latin-1
      {"Hawaiʻi", false},  // a modifier letter of no script
      {"2019 – 2020 ★", false},
      {"הבית", true},
      {"Кино", true},
      {"Ελλάδα", true},
      {"東京物語", true},
      {"فيلم", true},
      {"Matrix מטריקס", true},
      {"\xff\xfe\xd7", false},  // bad bytes are no letters
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(otherScript(c.text), c.want) << c.text;
}

TEST(Words, FixedTables) {
  EXPECT_TRUE(match::isJunk("x264"));
  EXPECT_TRUE(match::isJunk("sdr"));
  EXPECT_FALSE(match::isJunk("X264"));  // callers lower-case first
  EXPECT_FALSE(match::isJunk(""));
  EXPECT_FALSE(match::isJunk("heat"));
  EXPECT_EQ(match::tagCountry("UK"), "GB");
  EXPECT_EQ(match::tagCountry("IN"), "IN");
  EXPECT_EQ(match::tagCountry("GERMANY"), "");
  EXPECT_EQ(match::lastWordCountry("UK"), "GB");
  EXPECT_EQ(match::lastWordCountry("JP"), "");  // a tag in brackets only
  EXPECT_EQ(match::lastWordCountry("us"), "");
}

}  // namespace
}  // namespace vimbrel::meta
