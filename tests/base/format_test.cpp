/*
 * Pins down the text that strf, quote, errorf and durationText produce, mostly through tables of
 * expected and actual results. A directive that does not fit its argument must not throw or crash:
 * the mistake is reported inside the output and formatting carries on. Widths and precisions are
 * clamped so that a bad format cannot produce a huge text. errorf follows the same formatting
 * rules and also picks one argument as the new error's cause, compared by identity. A last sweep
 * over hostile formats checks that the output stays bounded whatever is combined.
 */
#include "base/format.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vimbrel {
namespace {

// One formatting case: the format, what strf made of it and what it should have made.
struct Case {
  std::string format;
  std::string got;
  std::string want;
};

// The expected text comes first because the argument pack has to be last. strf runs right here and
// its result is stored as a string, so temporaries passed as arguments need not live until the
// comparison.
template <class... Args>
Case fmtCase(std::string_view want, std::string_view format, const Args&... args) {
  return {std::string(format), strf(format, args...), std::string(want)};
}

// EXPECT rather than ASSERT, so one wrong row does not hide the rows after it; the format in the
// message tells which row failed.
void expectAll(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(c.got, c.want) << "format: " << c.format;
  }
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Format, Texts) {
  const std::string owned = "owned";
  // A null char pointer is formatted as an empty text. That differs from nullptr itself, which %s
  // reports as %!s(<nil>) in the test of nil values below.
  const char* const noText = nullptr;
  expectAll({
      fmtCase("abc", "%s", "abc"),
      fmtCase("abc", "%v", "abc"),
      fmtCase("owned", "%s", owned),
      fmtCase("view", "%s", std::string_view("view")),
      fmtCase("[]", "[%s]", ""),
      fmtCase("[]", "[%s]", noText),
      fmtCase("no verbs here", "no verbs here"),
      fmtCase("ab", "%.2s", "abcdef"),
      fmtCase("", "%.0s", "abcdef"),
      fmtCase("abc", "%.9s", "abc"),
      // Widths and precisions count characters, not bytes.
      fmtCase("של", "%.2s", "שלום"),
      fmtCase(" שלום|", "%5s|", "שלום"),
      fmtCase("שלום |", "%-5s|", "שלום"),
      fmtCase("   ab|", "%5s|", "ab"),
      fmtCase("ab   |", "%-5s|", "ab"),
      fmtCase("   ab|", "%05s|", "ab"),  // zeros pad numbers only
      fmtCase("abcdef", "%3s", "abcdef"),
      fmtCase("timing web     play  direct        5 ms", "timing %-7s %-5s %-9s %5d ms%s", "web", "play",
              "direct", 5, ""),
  });
}

// Hex output works on bytes, unlike %s: one Hebrew letter gives the two bytes d7a9, and a
// precision of 1 keeps one byte. The space flag separates the bytes, and with # each of them then
// gets its own prefix; without the space there is one prefix in front. The row with a zero byte
// needs an explicit length, as a plain literal would end there.
TEST(Format, TextsInHex) {
  expectAll({
      fmtCase("6869", "%x", "hi"),
      fmtCase("FF00", "%X", std::string("\xff\x00", 2)),
      fmtCase("61 62 63", "% x", "abc"),
      fmtCase("0x6162", "%#x", "ab"),
      fmtCase("0X61 0X62", "% #X", "ab"),
      fmtCase("61", "%.1x", "ab"),
      fmtCase("  6162|", "%6x|", "ab"),
      fmtCase("d7a9", "%x", "ש"),
      fmtCase("[]", "[%x]", ""),
  });
}

// The width includes the sign, the precision counts digits alone: -7 with %6.3d becomes -007, four
// characters, then two spaces in front. A precision of 0 prints nothing for the value 0. The minus
// flag beats the zero flag in either order. The smallest 64-bit value is here because its
// magnitude does not fit the signed type, so simply negating it would overflow; small types such
// as uint8_t must print as numbers, not as characters.
TEST(Format, Integers) {
  expectAll({
      fmtCase("42", "%d", 42),
      fmtCase("-42", "%d", -42),
      fmtCase("7", "%v", 7u),
      fmtCase("0", "%d", 0),
      fmtCase("-9223372036854775808", "%d", std::numeric_limits<std::int64_t>::min()),
      fmtCase("18446744073709551615", "%d", std::numeric_limits<std::uint64_t>::max()),
      fmtCase("200", "%d", std::uint8_t{200}),
      fmtCase("-3", "%d", short{-3}),
      fmtCase("97", "%d", 'a'),  // a char is its code
      fmtCase("   42|", "%5d|", 42),
      fmtCase("42   |", "%-5d|", 42),
      fmtCase("007", "%03d", 7),
      fmtCase("-07", "%03d", -7),
      fmtCase("1234", "%03d", 1234),
      fmtCase("+5", "%+d", 5),
      fmtCase("-5", "%+d", -5),
      fmtCase(" 5", "% d", 5),
      fmtCase("+0005", "%+05d", 5),
      fmtCase("007", "%.3d", 7),
      fmtCase("  -007|", "%6.3d|", -7),
      fmtCase("   007", "%06.3d", 7),  // with a precision the zero flag gives way
      fmtCase("|", "%.0d|", 0),
      fmtCase("   |", "%3.0d|", 0),
      fmtCase("3    |", "%-05d|", 3),
      fmtCase("3    |", "%0-5d|", 3),
      fmtCase("ff", "%x", 255),
      fmtCase("FF", "%X", 255),
      fmtCase("0xff", "%#x", 255),
      fmtCase("0XFF", "%#X", 255),
      fmtCase("-ff", "%x", -255),
      fmtCase("0000beef", "%08x", 0xbeef),
      fmtCase("ffffffffffffffff", "%x", std::numeric_limits<std::uint64_t>::max()),
      fmtCase("10", "%o", 8),
      fmtCase("010", "%#o", 8),
      fmtCase("0", "%#o", 0),
      fmtCase("101", "%b", 5),
      fmtCase("0b101", "%#b", 5),
  });
}

// The argument is a code point. Values that are none, such as negatives, the surrogate 0xD800 or
// anything above 0x10FFFF, come out as U+FFFD instead of broken UTF-8. With %q the single quote is
// escaped and the double quote is not, the reverse of quoted texts. The zero flag pads with spaces
// here.
TEST(Format, Characters) {
  const std::string replacement = "\xef\xbf\xbd";
  expectAll({
      fmtCase("A", "%c", 'A'),
      fmtCase("א", "%c", 0x5D0),
      fmtCase("😀", "%c", 0x1F600),
      fmtCase("  x|", "%3c|", 'x'),
      fmtCase("  x|", "%03c|", 'x'),
      fmtCase(replacement, "%c", -1),
      fmtCase(replacement, "%c", 0xD800),
      fmtCase(replacement, "%c", 0x110000),
      fmtCase("'a'", "%q", 'a'),
      fmtCase(R"('\'')", "%q", '\''),
      fmtCase(R"('"')", "%q", '"'),
      fmtCase(R"('\n')", "%q", '\n'),
      fmtCase(R"('\x00')", "%q", 0),
      fmtCase("'ש'", "%q", 0x5E9),
      fmtCase(R"('\u2028')", "%q", 0x2028),
      fmtCase("'" + replacement + "'", "%q", 0x110000),
      fmtCase("'" + replacement + "'", "%q", -5),
  });
}

TEST(Format, Floats) {
  expectAll({
      // %v: the shortest text that reads back as the same value.
      fmtCase("3", "%v", 3.0),
      fmtCase("0.1", "%v", 0.1),
      fmtCase("-2.5", "%v", -2.5),
      fmtCase("0.3333333333333333", "%v", 1.0 / 3),
      fmtCase("123456", "%v", 123456.0),
      fmtCase("1e+06", "%v", 1e6),
      fmtCase("1.234567e+06", "%v", 1234567.0),
      fmtCase("1e+21", "%v", 1e21),
      fmtCase("0.0001", "%v", 0.0001),
      fmtCase("1e-05", "%v", 0.00001),
      fmtCase("1e-07", "%v", 1e-7),
      fmtCase("0", "%v", 0.0),
      fmtCase("-0", "%v", -0.0),
      fmtCase("1.7976931348623157e+308", "%v", std::numeric_limits<double>::max()),
      fmtCase("5e-324", "%v", std::numeric_limits<double>::denorm_min()),
      fmtCase("3.14", "%.3v", 3.14159),
      fmtCase("+Inf", "%v", kInf),
      fmtCase("-Inf", "%v", -kInf),
      fmtCase("NaN", "%v", kNaN),
      fmtCase("+NaN", "%+v", kNaN),
      fmtCase(" +Inf|", "%05v|", kInf),  // not digits: no zero padding
      fmtCase("  NaN|", "%5f|", kNaN),
      // %f, %e, %g with and without a precision.
      fmtCase("3.141590", "%f", 3.14159),
      fmtCase("3.14", "%.2f", 3.14159),
      fmtCase("3", "%.0f", 3.14159),
      fmtCase("3", "%.f", 3.14159),
      fmtCase("  -3.142|", "%8.3f|", -3.14159),
      fmtCase("-3.142  |", "%-8.3f|", -3.14159),
      fmtCase("-003.142", "%08.3f", -3.14159),
      fmtCase("0003.142", "%08.3f", 3.14159),
      fmtCase("+003.142", "%+08.3f", 3.14159),
      fmtCase("+2.0", "%+.1f", 2.0),
      fmtCase(" 2.0", "% .1f", 2.0),
      fmtCase("2.500000", "%F", 2.5),
      fmtCase("1.234568e+03", "%e", 1234.5678),
      fmtCase("1.23E+03", "%.2E", 1234.5678),
      fmtCase("5e-300", "%.0e", 5e-300),
      fmtCase("1e+06", "%g", 1e6),
      fmtCase("100000", "%g", 100000.0),
      fmtCase("3.14", "%.3g", 3.14159),
      fmtCase("1.23e+06", "%.3g", 1234567.0),
      fmtCase("1E-10", "%G", 1e-10),
      fmtCase("0.5", "%v", 0.5f),
  });
}

TEST(Format, HugePrecisionOfFloatsIsBounded) {
  const std::string most = strf("%.1000f", std::numeric_limits<double>::max());
  // The largest double has 309 digits before the point; the point and 1000 decimals follow. A
  // precision of exactly 1000 is thus still honoured in full.
  EXPECT_EQ(most.size(), 309u + 1 + 1000);
  const std::string clamped = strf("%.99999999f", 1.0);
  // The requested precision is cut to 1000: one digit, the point, 1000 decimals.
  EXPECT_EQ(clamped.size(), 1u + 1 + 1000);
  EXPECT_EQ(clamped.substr(0, 4), "1.00");
}

TEST(Format, BoolsNilAndErrors) {
  const Error err("disk full");
  // A typed null pointer takes another path than nullptr but must read the same: nullptr, a null
  // Error pointer and an empty optional all give <nil> with %v. Given to %w, either null is
  // reported as a mistake instead, since there is no error to wrap.
  const Error* noError = nullptr;
  expectAll({
      fmtCase("true", "%v", true),
      fmtCase("false", "%t", false),
      fmtCase("  true|", "%6v|", true),
      fmtCase("<nil>", "%v", nullptr),
      fmtCase("<nil>", "%v", noError),
      fmtCase("<nil>", "%v", std::optional<Error>()),
      fmtCase("disk full", "%v", err),
      fmtCase("disk full", "%s", err),
      fmtCase("disk full", "%w", err),
      fmtCase("disk full", "%v", &err),
      fmtCase("disk full", "%v", std::optional<Error>(err)),
      fmtCase(R"("disk full")", "%q", err),
      fmtCase("6469736b", "%.4x", err),
      fmtCase("disk", "%.4v", err),
      fmtCase("disk full |", "%-10s|", err),
      fmtCase("%!w(<nil>)", "%w", nullptr),
      fmtCase("%!w(<nil>)", "%w", noError),
      fmtCase("%!s(<nil>)", "%s", nullptr),
  });
}

// A mismatch is written as %!verb(type=value). The argument still counts as used, so in the last
// row %s gets "c" and not "b" again. The verb is read as a whole character, which is why é is
// reported intact and the lone byte 0xff shows as U+FFFD.
TEST(Format, VerbsThatDoNotFitTheirArgument) {
  const Error err("disk full");
  expectAll({
      fmtCase("%!d(string=abc)", "%d", "abc"),
      fmtCase("%!d(bool=true)", "%d", true),
      fmtCase("%!s(int=5)", "%s", 5),
      fmtCase("%!s(uint=5)", "%s", 5u),
      fmtCase("%!s(bool=false)", "%s", false),
      fmtCase("%!d(float64=1.5)", "%d", 1.5),
      fmtCase("%!x(float64=1.5)", "%x", 1.5),
      fmtCase("%!d(error=disk full)", "%d", err),
      fmtCase("%!w(string=abc)", "%w", "abc"),
      fmtCase("%!w(int=3)", "%w", 3),
      fmtCase("%!t(int=1)", "%t", 1),
      fmtCase("%!z(int=5)", "%z", 5),
      fmtCase("%!é(int=1)", "%é", 1),
      fmtCase("%!\xef\xbf\xbd(int=1)", "%\xff", 1),
      fmtCase("%!d(string=ab)", "%-5d", "ab"),  // the report itself is not padded
      fmtCase("a %!d(string=b) c", "a %d %s", "b", "c"),
  });
}

// Too few arguments give MISSING in place, left-over ones are listed with their types at the end.
// A format that stops before its verb gives NOVERB and uses up no argument, so "%5" with 1 reports
// the 1 as extra as well.
TEST(Format, MissingExtraAndIncompleteDirectives) {
  const Error err("disk full");
  expectAll({
      fmtCase("%!d(MISSING)", "%d"),
      fmtCase("a and %!s(MISSING)", "%s and %s", "a"),
      fmtCase("x%!(EXTRA string=abc, int=5)", "x", "abc", 5),
      fmtCase("1%!(EXTRA float64=2.5, bool=true, <nil>, error=disk full, uint=3)", "%d", 1, 2.5, true,
              nullptr, err, 3u),
      fmtCase("%!(NOVERB)", "%"),
      fmtCase("abc%!(NOVERB)", "abc%"),
      fmtCase("%!(NOVERB)", "%-"),
      fmtCase("%!(NOVERB)", "%."),
      fmtCase("%!(NOVERB)", "%5"),
      fmtCase("%!(NOVERB)", "%+#0 -9.9"),
      fmtCase("%!(NOVERB)%!(EXTRA int=1)", "%5", 1),
      fmtCase("%", "%%"),
      fmtCase("100%", "100%%"),
      fmtCase("%", "%5%"),  // takes no argument and ignores the width
      fmtCase("%d%!(EXTRA int=5)", "%%d", 5),
  });
}

// A star takes its number from the arguments, before the value itself. A negative width means left
// alignment, so -5 pads on the right to five; a negative precision has no such meaning and is
// reported. A star argument that is unusable is still consumed, and the value after it is
// formatted without that width or precision.
TEST(Format, StarWidthAndPrecision) {
  expectAll({
      fmtCase("   42|", "%*d|", 5, 42),
      fmtCase("42   |", "%*d|", -5, 42),
      fmtCase("3.14", "%.*f", 2, 3.14159),
      fmtCase("  3.1|", "%*.*f|", 5, 1, 3.14159),
      fmtCase("%!(BADWIDTH)42", "%*d", "x", 42),
      fmtCase("%!(BADWIDTH)%!d(MISSING)", "%*d"),
      fmtCase("%!(BADPREC)5", "%.*d", -1, 5),
      fmtCase("%!(BADPREC)5", "%.*d", 1.5, 5),
  });
}

// Each limit is 1000 characters or digits, the number itself included: 999 spaces and then "5".
// The string of nines does not fit 64 bits, so the limit has to hold while the digits are being
// read. Of the star widths, the smallest int64 cannot be negated for left alignment without
// overflow, and the largest uint64 does not fit a signed integer.
TEST(Format, AbsurdWidthsAndPrecisionsAreClamped) {
  const std::string wide = strf("%999999999d", 5);
  EXPECT_EQ(wide, std::string(999, ' ') + "5");
  EXPECT_EQ(strf("%99999999999999999999999s", "a").size(), 1000u);
  EXPECT_EQ(strf("%.999999999d", 5), std::string(999, '0') + "5");
  EXPECT_EQ(strf("%*d", std::numeric_limits<std::int64_t>::min(), 1).size(), 1000u);
  EXPECT_EQ(strf("%*d", std::numeric_limits<std::uint64_t>::max(), 1).size(), 1000u);
}

TEST(Quote, EscapesWhatIsNotPrintable) {
  struct QuoteCase {
    std::string in;
    std::string want;
  };
  const std::vector<QuoteCase> cases = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\\b", R"("a\\b")"},
      {"it's", R"("it's")"},
      {"line\nnext\ttab\rend", R"("line\nnext\ttab\rend")"},
      {"\a\b\f\v", R"("\a\b\f\v")"},
      {std::string("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      // Invalid UTF-8: each bad byte on its own.
      {"\xff", R"("\xff")"},
      {"ok\xc3", R"("ok\xc3")"},                         // cut short
      {"\xc0\xaf", R"("\xc0\xaf")"},                     // overlong '/'
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},             // an encoded surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},     // beyond U+10FFFF
      {"a\xe2\x80z", R"("a\xe2\x80z")"},                 // lead and one of two continuations
      // Printable Unicode stays as it is.
      {"שלום עולם", R"("שלום עולם")"},
      {"café 日本語 😀", R"("café 日本語 😀")"},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},              // a real U+FFFD is printable
      // Unprintable code points as \u or \U escapes.
      {"\xc2\x85", R"("\u0085")"},
      {"\xc2\xa0", R"("\u00a0")"},
      {"\xc2\xad", R"("\u00ad")"},
      {"\xe2\x80\x8f", R"("\u200f")"},
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xe2\x81\xa6", R"("\u2066")"},
      {"\xe3\x80\x80", R"("\u3000")"},
      {"\xef\xbb\xbf", R"("\ufeff")"},
      {"\xef\xbf\xbe", R"("\ufffe")"},
      {"\xee\x80\x80", R"("\ue000")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
      {"שלום\xe2\x80\x8f!", R"("שלום\u200f!")"},
  };
  for (const QuoteCase& c : cases) {
    // The input is shown as hex bytes because many of these texts are invisible or not valid
    // UTF-8.
    EXPECT_EQ(quote(c.in), c.want) << "input: " << strf("% x", c.in);
  }
}

// The width counts the quotes: "ab" with its quotes is four characters, so a width of 8 adds four
// spaces, outside the quotes.
TEST(Format, QuotedTexts) {
  expectAll({
      fmtCase(R"("a\"b\n")", "%q", "a\"b\n"),
      fmtCase(R"("\xff")", "%q", "\xff"),
      fmtCase(R"("שלו")", "%.3q", "שלום"),  // the precision cuts before quoting
      fmtCase(R"(    "ab"|)", "%8q|", "ab"),
      fmtCase(R"("ab"    |)", "%-8q|", "ab"),
  });
}

TEST(Errorf, WrapsTheFirstErrorGivenToW) {
  const Error root("not found");
  const Error loaded = errorf("load %s: %w", "devices.json", root);
  EXPECT_EQ(loaded.message(), "load devices.json: not found");
  EXPECT_TRUE(loaded.is(root));
  ASSERT_NE(loaded.cause(), nullptr);
  EXPECT_EQ(loaded.cause()->message(), "not found");

  // Wrapping an error that already wraps another keeps the whole chain, so both loaded and root
  // are found from saved. Each message already includes the text of the one below it.
  const Error saved = errorf("save devices: %w", loaded);
  EXPECT_EQ(saved.message(), "save devices: load devices.json: not found");
  EXPECT_TRUE(saved.is(loaded));
  EXPECT_TRUE(saved.is(root));
  EXPECT_FALSE(root.is(saved));
}

// Both errors read "timeout", so a comparison by text would take one for the other.
TEST(Errorf, CauseIsByIdentityNotByText) {
  const Error a("timeout");
  const Error b("timeout");
  const Error e = errorf("fetch: %w", a);
  EXPECT_TRUE(e.is(a));
  EXPECT_FALSE(e.is(b));
  EXPECT_FALSE(a.is(b));
}

// The cause is the first argument that a %w consumes and that really is an error; nulls and other
// types are passed over, and a later %w can still supply it. Finding it means counting arguments
// as the formatter does: in "%d %*w" with 1, 7 and b, the 7 is taken as a width, so b is the third
// argument. Its six letters are padded to seven, which makes two spaces after the 1.
TEST(Errorf, WhichArgumentBecomesTheCause) {
  const Error a("first");
  const Error b("second");
  const Error* noError = nullptr;
  struct CauseCase {
    const char* name;
    Error made;
    std::string message;
    // Null means that no cause is expected. Otherwise it points to a or b above, which is enough
    // because is() also accepts copies.
    const Error* cause;
  };
  const std::vector<CauseCase> cases = {
      {"no %w: a plain new error", errorf("load: %v", a), "load: first", nullptr},
      {"%s does not wrap", errorf("%s", a), "first", nullptr},
      {"only the first %w", errorf("%w, %w", a, b), "first, second", &a},
      {"%w of no error is skipped", errorf("%w %w", noError, b), "%!w(<nil>) second", &b},
      {"%w of a text is skipped", errorf("%w %w", "x", b), "%!w(string=x) second", &b},
      {"counts '*' arguments", errorf("%d %*w", 1, 7, b), "1  second", &b},
      {"by pointer", errorf("%w", &a), "first", &a},
      {"from an optional", errorf("%w", std::optional<Error>(b)), "second", &b},
      {"no arguments", errorf("plain"), "plain", nullptr},
      {"missing %w argument", errorf("x %w"), "x %!w(MISSING)", nullptr},
  };
  for (const CauseCase& c : cases) {
    EXPECT_EQ(c.made.message(), c.message) << c.name;
    if (c.cause == nullptr) {
      EXPECT_EQ(c.made.cause(), nullptr) << c.name;
      EXPECT_FALSE(c.made.is(a)) << c.name;
      EXPECT_FALSE(c.made.is(b)) << c.name;
    } else {
      EXPECT_TRUE(c.made.is(*c.cause)) << c.name;
      // Checking the other error too catches a wrong pick: for "%w, %w" both texts are in the
      // message, but b must not be found in the chain.
      const Error& other = c.cause == &a ? b : a;
      EXPECT_FALSE(c.made.is(other)) << c.name;
    }
  }
}

// Formats are written by us, but a mistake in one must never take the program down:
// every string over a small hostile alphabet, and many longer random ones, format to
// something bounded, with every kind of argument.
TEST(Format, NeverFailsOnHostileFormats) {
  // Besides flags, digits and verbs, the list has a number too large for 64 bits, a stray byte, a
  // UTF-8 sequence cut short and a whole four-byte character, so that joining pieces can split or
  // complete directives in unexpected places.
  const std::vector<std::string> pieces = {
      "%", "-", "+", " ", "#", "0", "9", ".", "*", "d", "s", "v", "q", "w", "x", "X", "c", "f", "e", "g",
      "t", "o", "b", "%%", "99999999999999999999", "\xff", "\xe2\x80", "\xf0\x9f\x98\x80", "a", "\n"};
  const Error err("e");
  // Each format runs with no arguments, with a mix of types, with extreme values, and through
  // formatArgs with an empty list. As stars and verbs take arguments in order, the same argument
  // ends up as a width in one format and as a value in another.
  const auto check = [&](const std::string& format) {
    const std::vector<std::string> results = {
        strf(format),
        strf(format, "abc", 5, -7, 2.5, true, nullptr, err, 3u),
        strf(format, -1, std::numeric_limits<std::int64_t>::min(), kNaN, -kInf, "\xff\xfe", 0x10FFFF, 'z'),
        formatArgs(format, {}),
    };
    // The bound grows with the format, since each directive may add up to a clamped width; the
    // added 8 leaves room for reports on left-over arguments when the format is very short. For
    // "%" alone that allows 2000 * 9 = 18000 bytes.
    for (const std::string& r : results) {
      // Each directive is at most a clamped width or a bounded report.
      ASSERT_LE(r.size(), 2000 * (format.size() + 8)) << "format: " << quote(format);
    }
    (void)errorf(format, err, err, "x");
  };

  // Everything up to three pieces long.
  for (const std::string& p1 : pieces) {
    // With 30 pieces this makes 30 + 900 + 27000 = 27930 formats. A further level would multiply
    // that by 30, so longer formats are sampled below instead.
    check(p1);
    for (const std::string& p2 : pieces) {
      check(p1 + p2);
      for (const std::string& p3 : pieces) check(p1 + p2 + p3);
    }
  }
  // Longer ones from a fixed pseudo-random sequence, so a failure repeats.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (int n = 0; n < 3000; ++n) {
    std::string format;
    // Lengths run from 4 to 17 pieces, starting where the exhaustive part stops.
    const int length = 4 + n % 14;
    for (int k = 0; k < length; ++k) {
      // A linear congruential step; the unsigned arithmetic wraps around at 64 bits, which is well
      // defined and intended.
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      // The upper bits choose the piece because the low bits of such a generator repeat after
      // short periods.
      format += pieces[(state >> 33) % pieces.size()];
    }
    check(format);
  }
}

// Zero units in front are left out, but once a larger unit is shown the smaller ones follow even
// when zero: one hour is 1h0m0s. Hours do not roll over into days, so 90,000,000 ms is 25h0m0s.
// Fractions lose their trailing zeros, as 61,250 ms gives 1m1.25s, and lengths under a second are
// given in ms. A negative length has one sign in front of the whole text.
TEST(DurationText, WritesHoursMinutesAndSeconds) {
  using std::chrono::milliseconds;
  const struct {
    std::int64_t ms;
    const char* want;
  } cases[] = {
      {0, "0s"},
      {1, "1ms"},
      {999, "999ms"},
      {1000, "1s"},
      {1500, "1.5s"},
      {1050, "1.05s"},
      {59'999, "59.999s"},
      {60'000, "1m0s"},
      {61'250, "1m1.25s"},
      {300'000, "5m0s"},
      {900'000, "15m0s"},
      {3'600'000, "1h0m0s"},
      {3'600'001, "1h0m0.001s"},
      {5'400'000, "1h30m0s"},
      {90'000'000, "25h0m0s"},
      {-1500, "-1.5s"},
      {-300'000, "-5m0s"},
      {-20, "-20ms"},
  };
  for (const auto& c : cases) EXPECT_EQ(durationText(milliseconds(c.ms)), c.want) << c.ms;
}

}  // namespace
}  // namespace vimbrel
