/*
 * Checks the byte-level text helpers with tables of input and expected output, covering letter
 * case, blanks, UTF-8, percent-encoding and hexadecimal. The tables aim at the edges of each range
 * and at malformed input, while encoders are also run over all 256 byte values and decoded again.
 * Decoders answer with an optional, so a refusal is distinct from an empty result. Inputs holding
 * a zero byte are built with an explicit length, since a plain literal would end there.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/shown.h"

namespace vimbrel::text {
namespace {

using testing::shown;

// Every byte value once, in order.
std::string everyByte() {
  std::string out;
  // The counter is an int because a char could not reach 256 and the loop would not end.
  for (int b = 0; b < 256; ++b) out.push_back(static_cast<char>(b));
  return out;
}

// ---- ASCII letter case ----

TEST(AsciiCase, OnlyTheAsciiLettersChange) {
  struct Case {
    std::string in, lower, upper;
  };
  const Case cases[] = {
      {"", "", ""},
      {"Heat 1995", "heat 1995", "HEAT 1995"},
      // The neighbours of the letter ranges stay: @ [ ` {
      {"@AZ[`az{", "@az[`az{", "@AZ[`AZ{"},
      // UTF-8 stays byte for byte: "Éé" and the Kelvin sign.
      {"\xc3\x89\xc3\xa9 \xe2\x84\xaa", "\xc3\x89\xc3\xa9 \xe2\x84\xaa", "\xc3\x89\xc3\xa9 \xe2\x84\xaa"},
      {std::string("A\0b", 3), std::string("a\0b", 3), std::string("A\0B", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(asciiLower(c.in), c.lower) << shown(c.in);
    EXPECT_EQ(asciiUpper(c.in), c.upper) << shown(c.in);
  }
  // Byte by byte, over every value: only A to Z move, each to its own small letter.
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    // Small letters lie 32 above the capitals: 'A' is 65 and becomes 97, 'a'. Bytes from 128 up
    // must come back unchanged, whether char is signed or not.
    const char want = b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : c;
    EXPECT_EQ(asciiLower(c), want) << b;
  }
}

TEST(AsciiCase, EqualsIgnoringCaseComparesFoldedAsciiOnly) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  // The pairs that must differ include some exactly 0x20 apart: '@' is 0x40 and '`' is 0x60, and
  // the second bytes of É and é are 0x89 and 0xa9. A comparison that just ignored that bit would
  // call them equal.
  const Case cases[] = {
      {"", "", true},
      {"Content-Type", "content-type", true},
      {"USERS", "users", true},
      {"users", "user", false},
      {"a", "b", false},
      {"@", "`", false},                // one apart like 'A' and 'a', but not letters
      {"[", "{", false},
      {"\xc3\x89", "\xc3\xa9", false},  // É and é: not ASCII
  };
  for (const Case& c : cases) {
    // Asked in both orders, so a comparison bounded by one side's length would be caught by
    // "users" and "user".
    EXPECT_EQ(equalsIgnoreCase(c.a, c.b), c.equal) << shown(c.a) << " " << shown(c.b);
    EXPECT_EQ(equalsIgnoreCase(c.b, c.a), c.equal) << shown(c.b) << " " << shown(c.a);
  }
}

// ---- blanks ----

TEST(Blanks, TrimTakesOnlyTheGivenCharactersAtTheEnds) {
  struct Case {
    std::string_view in, chars, want;
  };
  // The second argument is a set of characters, not a prefix or suffix to match: "(Heat)." loses
  // '.' and then ')' at the end and '(' at the front. Blanks inside the text stay, and line ends
  // stay under kBlanks but go under kWhiteSpace.
  const Case cases[] = {
      {"", kBlanks, ""},
      {" \t ", kBlanks, ""},
      {"  gzip, br\t", kBlanks, "gzip, br"},
      {"a b", kBlanks, "a b"},
      {"\r\nkey\n", kBlanks, "\r\nkey\n"},
      {"\r\n\v\f key \t", kWhiteSpace, "key"},
      {"(Heat).", ".,;:-_()[]", "Heat"},
  };
  for (const Case& c : cases) EXPECT_EQ(trim(c.in, c.chars), c.want) << shown(c.in);
}

TEST(Blanks, SplitGivesTheFieldsBetweenRunsOfSpacesAndTabs) {
  struct Case {
    std::string_view in;
    std::vector<std::string_view> want;
  };
  // A run of blanks parts two fields once, and blanks at the ends make no empty fields, so input
  // of blanks alone gives an empty list.
  const Case cases[] = {
      {"", {}},
      {" \t  ", {}},
      {"Heat", {"Heat"}},
      {"  The \t Office  US ", {"The", "Office", "US"}},
      {"a\nb", {"a\nb"}},  // only spaces and tabs part fields
  };
  for (const Case& c : cases) EXPECT_EQ(splitBlanks(c.in), c.want) << shown(c.in);
}

TEST(Blanks, JoinPutsTheTextBetweenEachTwoParts) {
  // No parts and one part both leave the separator out; three parts use it twice.
  EXPECT_EQ(join({}, " / "), "");
  EXPECT_EQ(join({"Private"}, " / "), "Private");
  EXPECT_EQ(join({"Private", "Trips", "2024"}, " / "), "Private / Trips / 2024");
  // Empty parts count as parts.
  EXPECT_EQ(join({"", "a", ""}, ","), ",a,");
}

// ---- UTF-8 ----

TEST(Utf8, WellFormedSequencesAtTheEdgesOfEachLength) {
  struct Case {
    std::string_view bytes;
    char32_t value;
  };
  // The pairs sit on either side of a change of length: 0x7ff still fits two bytes, df bf, while
  // 0x800 needs three, e0 a0 80, whose payload is 0, 0x20 and 0, or 0x20 << 6.
  const Case cases[] = {
      {std::string_view("\0", 1), 0},
      {"\x7f", 0x7f},
      {"\xc2\x80", 0x80},
      {"\xdf\xbf", 0x7ff},
      {"\xe0\xa0\x80", 0x800},
      {"\xed\x9f\xbf", 0xd7ff},  // the last before the surrogates
      {"\xee\x80\x80", 0xe000},  // the first after them
      {"\xef\xbf\xbd", 0xfffd},
      {"\xef\xbf\xbf", 0xffff},
      {"\xf0\x90\x80\x80", 0x10000},
      {"\xf4\x8f\xbf\xbf", 0x10ffff},
  };
  for (const Case& c : cases) {
    // Stops the test on a wrong length, because the value is then read with that length.
    ASSERT_EQ(utf8Length(c.bytes), c.bytes.size()) << shown(c.bytes);
    EXPECT_EQ(utf8Value(c.bytes, c.bytes.size()), c.value) << shown(c.bytes);
    EXPECT_TRUE(validUtf8(c.bytes)) << shown(c.bytes);
    // A sequence is measured by its own bytes, whatever follows.
    EXPECT_EQ(utf8Length(std::string(c.bytes) + "\xc3\xa9"), c.bytes.size()) << shown(c.bytes);
  }
  // U+FFFD is here because it is a valid character in its own right, even though decoders also use
  // it to stand for broken input.
  for (const char* ok : {"", "Ann", "\xc3\xa9", "\xef\xbf\xbd", "\xf0\x9f\x98\x80", "Ann \xc3\xa9 \xf0\x9f\x98\x80"}) {
    EXPECT_TRUE(validUtf8(ok)) << shown(ok);
  }
}

TEST(Utf8, EveryIllFormedStartIsRefused) {
  // Many of these would decode to a number if only the bit pattern were followed. c1 bf gives
  // 0x7f, which fits one byte; e0 9f bf gives 0x7ff, which fits two; ed a0 80 gives the surrogate
  // 0xd800; and f4 90 80 80 gives 0x110000. They are refused for their range, not their shape.
  const std::string_view cases[] = {
      "\x80",  // a continuation byte alone
      "\xbf",
      "\xc0\xaf",  // overlong forms
      "\xc1\xbf",
      "\xe0\x9f\xbf",
      "\xf0\x8f\xbf\xbf",
      "\xed\xa0\x80",  // surrogates
      "\xed\xbf\xbf",
      "\xf4\x90\x80\x80",  // past U+10FFFF
      "\xf5\x80\x80\x80",
      "\xff",
      "\xfe",
      "\xc3",  // cut short
      "\xe6\x96",
      "\xf0\x9f\x98",
      "\xc3\x28",  // a continuation that is not one
      "\xe2\x28\xa1",
      "\xe2\x82\x28",
      "\xf0\x9f\x98\x28",
  };
  for (std::string_view bad : cases) {
    // Length 0 is the mark of a refusal, as no real sequence has it.
    EXPECT_EQ(utf8Length(bad), 0u) << shown(bad);
    EXPECT_FALSE(validUtf8(bad)) << shown(bad);
    // A good start must not hide what follows: the bad bytes are tried alone, at the end, and in
    // the middle, where a sequence cut short meets a space instead of the end.
    EXPECT_FALSE(validUtf8("a" + std::string(bad))) << shown(bad);
    EXPECT_FALSE(validUtf8("ok " + std::string(bad) + " ok")) << shown(bad);
  }
}

// ---- percent-encoding ----

TEST(Percent, EachFormEscapesWhatItMust) {
  struct Case {
    std::string_view in;
    PercentForm form;
    std::string_view want;
  };
  // The forms differ in two characters. A slash stays only in a path, and a space becomes '+' only
  // in a form, which is why a real '+' must be written %2B there. Escapes use capital digits.
  const Case cases[] = {
      {"", PercentForm::component, ""},
      {"AZaz09-._~", PercentForm::component, "AZaz09-._~"},
      {"Tom & Jerry/2", PercentForm::component, "Tom%20%26%20Jerry%2F2"},
      {"Tom & Jerry/2", PercentForm::path, "Tom%20%26%20Jerry/2"},
      {"Tom & Jerry/2", PercentForm::form, "Tom+%26+Jerry%2F2"},
      {"a+b=c?d#e%f", PercentForm::form, "a%2Bb%3Dc%3Fd%23e%25f"},
      {"/media/Films/Am\xc3\xa9lie", PercentForm::path, "/media/Films/Am%C3%A9lie"},
      {"..", PercentForm::component, ".."},
      {std::string_view("\0\x7f\xff", 3), PercentForm::component, "%00%7F%FF"},
  };
  for (const Case& c : cases) EXPECT_EQ(percentEncode(c.in, c.form), c.want) << shown(c.in);
}

TEST(Percent, EveryByteComesBackInEveryForm) {
  const std::string bytes = everyByte();
  for (PercentForm form : {PercentForm::component, PercentForm::path, PercentForm::form}) {
    const std::string encoded = percentEncode(bytes, form);
    // In a form the space and the plus must not be mixed up: the space goes out as '+' and the
    // plus as %2B, and each returns as itself.
    EXPECT_EQ(percentDecode(encoded, form), bytes) << shown(encoded);
    // What the encoding writes is plain ASCII an address can hold as it is.
    for (char c : encoded) EXPECT_TRUE(c > 0x20 && c < 0x7f) << shown(encoded);
  }
}

TEST(Percent, DecodingReadsEscapesInEitherCaseAndRefusesBrokenOnes) {
  struct Case {
    std::string_view in;
    PercentForm form;
    std::optional<std::string> want;
  };
  // Only the form reading turns '+' into a space, and it must not touch a plus that came from an
  // escape: "a+b%2B" gives "a b+". One broken escape refuses the whole text; in "%%41" the second
  // '%' stands where a digit is due, so the good escape after it does not help.
  const Case cases[] = {
      {"", PercentForm::component, ""},
      {"%2f%2F", PercentForm::path, "//"},
      {"%c3%A9", PercentForm::component, "\xc3\xa9"},
      {"a%00b", PercentForm::component, std::string("a\0b", 3)},
      {"a+b", PercentForm::component, "a+b"},
      {"a+b", PercentForm::path, "a+b"},
      {"a+b%2B", PercentForm::form, "a b+"},
      {"%", PercentForm::component, std::nullopt},
      {"%4", PercentForm::component, std::nullopt},
      {"ab%4", PercentForm::form, std::nullopt},
      {"%zz", PercentForm::component, std::nullopt},
      {"%4g", PercentForm::component, std::nullopt},
      {"%g4", PercentForm::path, std::nullopt},
      {"%%41", PercentForm::component, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(percentDecode(c.in, c.form), c.want) << shown(c.in);
}

// ---- hexadecimal ----

TEST(Hex, EveryByteBecomesTwoSmallDigitsAndComesBack) {
  const std::string bytes = everyByte();
  const std::string digits = hexLower(bytes);
  // Two digits for each of 256 bytes; the last four bytes therefore start at 252 * 2 = 504.
  ASSERT_EQ(digits.size(), 512u);
  EXPECT_EQ(digits.substr(0, 8), "00010203");
  EXPECT_EQ(digits.substr(504), "fcfdfeff");
  // Also rules out capital digits, which the reader would accept and the round trip would not
  // show.
  EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(fromHex(digits), bytes);
  EXPECT_EQ(hexLower(""), "");
  // A digest's bytes, as OpenSSL gives them, spell the same.
  std::vector<unsigned char> raw(bytes.begin(), bytes.end());
  // Bytes from 0x80 up are where signed and unsigned char differ, so both kinds of input must give
  // the same digits.
  EXPECT_EQ(hexLower(std::span<const unsigned char>(raw)), digits);
  EXPECT_EQ(hexLower(std::span(raw).first(2)), "0001");
}

TEST(Hex, ReadingTakesEitherCaseAndRefusesWhatIsNotPairsOfDigits) {
  struct Case {
    std::string_view in;
    std::optional<std::string> want;
  };
  // "abc" has an odd digit over. "0x12" and "12" followed by é have even lengths, so they are
  // refused for their characters and not their count. The bad digit is tried in both places of a
  // pair.
  const Case cases[] = {
      {"", ""},
      {"ABcd09", "\xab\xcd\x09"},
      {"abc", std::nullopt},
      {"0g", std::nullopt},
      {"g0", std::nullopt},
      {"0x12", std::nullopt},
      {" 12", std::nullopt},
      {"12\xc3\xa9", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(fromHex(c.in), c.want) << shown(c.in);
}

TEST(Hex, DigitsOfEitherCaseAndNothingElse) {
  struct Case {
    std::string_view in;
    bool want;
  };
  // The single signs are the neighbours of the digit ranges: '/' and ':' around 0 to 9, '@' before
  // 'A', '`' before 'a' and 'g' after 'f'. Empty text passes, as it holds nothing that is not a
  // digit.
  const Case cases[] = {
      {"", true},       {"0123456789", true}, {"abcdefABCDEF", true}, {"g", false}, {"G0", false},
      {"0x12", false},  {"12 ", false},       {"/", false},           {":", false}, {"@", false},
      {"`", false},     {"12\xc3\xa9", false},
  };
  for (const Case& c : cases) EXPECT_EQ(hexDigits(c.in), c.want) << shown(c.in);
}

}  // namespace
}  // namespace vimbrel::text
