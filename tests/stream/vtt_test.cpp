// WebVTT cleaning: stamps, timing lines, the cues kept and written, markup, the offset,
// the Hebrew repair (both kinds of file), UTF-16 text and hostile input.
#include "stream/vtt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace vimbrel::stream {
namespace {

using namespace std::string_literals;

// The right-to-left mark. It cannot be seen in an editor, so the expected strings add it by name.
const std::string kRlm = "\u200F";

// A stamp is read as hours, minutes and seconds first, and as minutes and seconds when that fails.
// "1:2:3" gives 3600 + 120 + 3 = 3723, while "1:2:" has no third number and gives 60 + 2 = 62.
TEST(ParseStamp, Table) {
  struct Case {
    const char* text;
    std::optional<double> want;
  } cases[] = {
      {"00:00:01.000", 1.0},
      {"01:02:03.500", 3723.5},
      {"00:01.500", 1.5},  // no hours: minutes and seconds
      {"12:34", 754},
      {"1:2:3", 3723},
      {"00:00:01.000abc", 1.0},  // what follows the seconds is ignored
      {"00:00:01.250 align:start", 1.25},
      {" 00:00:02.000", 2.0},   // blanks before a number, as scanf
      {"-00:00:01.000", 1.0},  // a sign: -0 hours
      {"-1:00:00", -3600},
      {"+1:00", 60},
      {"1:2:", 62},  // the seconds of the first form missing: read again as m:s
      {"00:00:1e1", 10},
      {"5", std::nullopt},
      {"", std::nullopt},
      {":", std::nullopt},
      {"a:b", std::nullopt},
      {"00:", std::nullopt},
      {"00:xx", std::nullopt},
      {"00 :01", std::nullopt},
      {"99999999999999999999:00", std::nullopt},  // beyond any field
      {"00:00:1e999", 0},  // the seconds do not read: read again as m:s
  };
  for (const Case& c : cases) {
    const auto got = parseStamp(c.text);
    // Both sides must agree on whether there is a value before either is dereferenced; a mismatch
    // leaves the test here.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.want) << c.text;
    }
  }
}

// What stands after the second stamp, such as settings or a third stamp, does not make the line
// fail. The blanks around the arrow may be missing, but not a stamp on either side.
TEST(ParseTiming, Table) {
  struct Case {
    const char* line;
    bool ok;
    double from, to;
  } cases[] = {
      {"00:00:01.000 --> 00:00:02.500", true, 1, 2.5},
      {"00:00:01.000 --> 00:00:02.500 align:start position:10%", true, 1, 2.5},
      {"00:01.500 --> 00:02.000", true, 1.5, 2},
      {"  00:00:01.000   -->   00:00:02.000  ", true, 1, 2},
      {"00:00:01.000-->00:00:02.000", true, 1, 2},
      {"00:00:01.000 --> 00:00:02.000 --> 00:00:03.000", true, 1, 2},
      {"00:00:01,000 --> 00:00:02,000", true, 1, 2},  // an SRT comma: the fraction is ignored
      {"00:00:01.000 -> 00:00:02.000", false, 0, 0},
      {"00:00:01.000", false, 0, 0},
      {"--> 00:00:02.000", false, 0, 0},
      {"00:00:01.000 -->", false, 0, 0},
      {"Hello --> there", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    const auto got = parseTiming(c.line);
    ASSERT_EQ(got.has_value(), c.ok) << c.line;
    if (!got) continue;
    EXPECT_DOUBLE_EQ(got->first, c.from) << c.line;
    EXPECT_DOUBLE_EQ(got->second, c.to) << c.line;
  }
}

TEST(Stamp, Table) {
  struct Case {
    double seconds;
    const char* want;
  } cases[] = {
      {0, "00:00:00.000"},
      {1.5, "00:00:01.500"},
      {3723.5, "01:02:03.500"},
      {0.0004, "00:00:00.000"},
      {0.0006, "00:00:00.001"},
      {59.9996, "00:01:00.000"},
      {100 * 3600 + 1, "100:00:01.000"},  // more hour digits when needed
      {-5, "00:00:00.000"},
      {std::nan(""), "00:00:00.000"},
      {1e300, "2777777:46:40.000"},  // kMaxStamp
  };
  for (const Case& c : cases) EXPECT_EQ(stamp(c.seconds), c.want) << c.seconds;
  // Every written stamp reads back as what it says.
  for (double s : {0.0, 1.5, 3723.5, 1e10, 86399.999}) {
    // A stamp keeps three decimals, so the value read back may be off by half a millisecond.
    auto back = parseStamp(stamp(s));
    ASSERT_TRUE(back) << s;
    EXPECT_NEAR(*back, s, 0.0005) << s;
  }
}

// The offset is subtracted from both ends of a cue. With 2, a cue from 1 to 3 becomes -1 to 1 and
// is written as 0 to 1; with 3 its end falls on 0 and it is dropped; with -1 it moves later, to 2
// and 4. The header is written even for empty input.
TEST(CleanVTT, Table) {
  struct Case {
    const char* name;
    std::string in;
    double offset;
    std::string want;
  } cases[] = {
      {"empty", "", 0, "WEBVTT\n"},
      {"the header only", "WEBVTT\n", 0, "WEBVTT\n"},
      {"identifier, settings and italics",
       "WEBVTT\n\n1\n00:00:01.000 --> 00:00:02.500 align:start\n<i>Hi</i>\n", 0,
       "WEBVTT\n\n00:00:01.000 --> 00:00:02.500\nHi\n"},
      {"a cue of empty markup is dropped", "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n<b></b>\n", 0, "WEBVTT\n"},
      {"no hours in, hours out", "WEBVTT\n\n00:01.500 --> 00:02.000\nA\n", 0,
       "WEBVTT\n\n00:00:01.500 --> 00:00:02.000\nA\n"},
      {"offset 2", "WEBVTT\n\n00:00:01.000 --> 00:00:03.000\nA\n", 2, "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nA\n"},
      {"offset 3: gone", "WEBVTT\n\n00:00:01.000 --> 00:00:03.000\nA\n", 3, "WEBVTT\n"},
      {"offset -1", "WEBVTT\n\n00:00:01.000 --> 00:00:03.000\nA\n", -1,
       "WEBVTT\n\n00:00:02.000 --> 00:00:04.000\nA\n"},
      {"offset 2.5", "WEBVTT\n\n00:00:03.000 --> 00:00:04.000\nA\n\n00:00:01.000 --> 00:00:02.500\nB\n", 2.5,
       "WEBVTT\n\n00:00:00.500 --> 00:00:01.500\nA\n"},
      {"an offset that is not a number moves nothing", "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nA\n", std::nan(""),
       "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nA\n"},
      {"carriage returns", "WEBVTT\r\n\r\n00:00:01.000 --> 00:00:02.000\r\nA\r\nB\r\n", 0,
       "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nA\nB\n"},
      {"notes and styles yield nothing",
       "WEBVTT\n\nNOTE a note\n\nSTYLE\n::cue { color: red }\n\n00:00:01.000 --> 00:00:02.000\nA\n", 0,
       "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nA\n"},
      {"a later timing line is text",
       "00:00:01.000 --> 00:00:02.000\n00:00:05.000 --> 00:00:06.000\nA\n", 0,
       "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n00:00:05.000 --> 00:00:06.000\nA\n"},
      {"style overrides, blanks and empty lines",
       "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n  {\\an8}Top  \n\t\n<v Bob>Hi</v> {\\i1}there{\\i0}\n", 0,
       "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nTop\nHi there\n"},
      {"unclosed markup stays", "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\na < b\n{\\x\n", 0,
       "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\na < b\n{\\x\n"},
      {"many blank lines between blocks", "WEBVTT\n\n\n\n00:00:01.000 --> 00:00:02.000\nA\n\n\n\n", 0,
       "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nA\n"},
      {"a broken stamp is no cue", "WEBVTT\n\n00:xx:01.000 --> 00:00:02.000\nA\n\nab:cd --> 00:00:02.000\nB\n", 0,
       "WEBVTT\n"},
      {"a start before 0 is written as 0", "WEBVTT\n\n00:00:01.000 --> 00:00:09.000\nA\n", 5,
       "WEBVTT\n\n00:00:00.000 --> 00:00:04.000\nA\n"},
      {"a UTF-8 byte-order mark", "\xEF\xBB\xBF" "00:00:01.000 --> 00:00:02.000\nA\n", 0,
       "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nA\n"},
      {"direction marks are kept on a line without Hebrew",
       "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n\u200Fabc\u202B\n", 0,
       "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n\u200Fabc\u202B\n"},
      {"a Hebrew line loses its marks and is wrapped",
       "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n\u202Bשלום\u200E עולם\u202C\n", 0,
       "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n" + kRlm + "שלום עולם" + kRlm + "\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(cleanVTT(c.in, c.offset), c.want) << c.name;
}

// A file of cues, one line each.
std::string fileOf(const std::vector<std::string>& lines) {
  std::string out = "WEBVTT\n";
  int t = 1;
  for (const std::string& l : lines) {
    // Cue t runs from second t to t + 1. The two ends are padded separately because their widths
    // can differ: the ninth cue reads 00:00:09.000 --> 00:00:10.000.
    out += "\n00:00:" + std::string(t < 10 ? "0" : "") + std::to_string(t) + ".000 --> 00:00:" +
           std::string(t + 1 < 10 ? "0" : "") + std::to_string(t + 1) + ".000\n" + l + "\n";
    ++t;
  }
  return out;
}

// Takes the text lines back out of a cleaned file. A text line that holds "-->" would be dropped
// with the timing lines, so the inputs must not contain one.
std::vector<std::string> linesOf(const std::string& vtt) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < vtt.size()) {
    std::size_t end = vtt.find('\n', i);
    if (end == std::string::npos) end = vtt.size();
    std::string line = vtt.substr(i, end - i);
    // Moves on before the line is judged; placed after the continue below, a skipped line would be
    // met again forever.
    i = end + 1;
    if (line.empty() || line == "WEBVTT" || line.find("-->") != std::string::npos) continue;
    out.push_back(line);
  }
  return out;
}

std::string rtl(const std::string& line) { return kRlm + line + kRlm; }

TEST(CleanVTT, HebrewInVisualOrderIsTurnedAround) {
  // Most Hebrew lines begin with punctuation: the file is in visual order.
  const std::string in = fileOf({"?מה קרה -", ".שלום", "...ואז", "!כן!", "Hello."});
  EXPECT_EQ(linesOf(cleanVTT(in, 0)), (std::vector<std::string>{
                                          rtl("- מה קרה?"),
                                          rtl("שלום."),
                                          rtl("ואז..."),
                                          rtl("כן!!"),
                                          "Hello.",
                                      }));
}

TEST(CleanVTT, HebrewInLogicalOrderKeepsWhatIsMeant) {
  // Most Hebrew lines end with punctuation: only misplaced runs move.
  const std::string in = fileOf({"...ואז", ".שלום", "!שלום!", "כן.", "לא!", "טוב?", "אולי,", "- שאלה -", "…מה"});
  EXPECT_EQ(linesOf(cleanVTT(in, 0)), (std::vector<std::string>{
                                          rtl("...ואז"),  // an opening ellipsis
                                          rtl("שלום."),   // a single dot is moved
                                          rtl("!שלום!"),  // the line also ends with punctuation
                                          rtl("כן."),
                                          rtl("לא!"),
                                          rtl("טוב?"),
                                          rtl("אולי,"),
                                          rtl("- שאלה -"),  // begins with a dash: no trailing dash
                                          rtl("…מה"),      // one ellipsis character is 3 bytes
                                      }));
}

TEST(CleanVTT, TrailingDashWithoutOpeningPunctuationStays) {
  // The dash moves only in the first line, where a question mark also stood on the wrong side.
  // Without one the dash stays, with or without a blank before it.
  const std::string in = fileOf({"?מה -", "שלום -", "שלום-"});
  EXPECT_EQ(linesOf(cleanVTT(in, 0)), (std::vector<std::string>{rtl("- מה?"), rtl("שלום -"), rtl("שלום-")}));
}

TEST(FixHebrewPunctuation, CountsAfterMarksAndBlanksAreGone) {
  // The marks hide the opening punctuation until they are removed.
  std::vector<Cue> cues = {{1, 2, {"\u200F?מה\u200F  "}}, {2, 3, {" .לא"}}};
  fixHebrewPunctuation(cues);
  EXPECT_EQ(cues[0].lines[0], "מה?");
  EXPECT_EQ(cues[1].lines[0], "לא.");
  // Wrapping comes after the repair, which strips direction marks and would take the new ones off
  // again.
  markRightToLeft(cues);
  EXPECT_EQ(cues[0].lines[0], rtl("מה?"));
}

TEST(CleanVTT, Utf16WithAndWithoutAByteOrderMark) {
  const std::u16string text = u"WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nשלום\n";
  // Splits each character into two bytes by hand, so the input does not depend on the machine's
  // byte order. Shin, U+05E9, becomes E9 05 in little-endian order and 05 E9 in big-endian.
  auto bytes = [&](bool little, bool bom) {
    std::string out;
    if (bom) out += little ? "\xFF\xFE"s : "\xFE\xFF"s;
    for (char16_t c : text) {
      const char lo = static_cast<char>(c & 0xFF);
      const char hi = static_cast<char>(c >> 8);
      out += little ? std::string{lo, hi} : std::string{hi, lo};
    }
    return out;
  };
  const std::string want = "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n" + rtl("שלום") + "\n";
  for (bool little : {true, false}) {
    // Without the mark in front, the encoding has to be told from the bytes themselves; all four
    // files must give the same UTF-8 output.
    for (bool bom : {true, false}) EXPECT_EQ(cleanVTT(bytes(little, bom), 0), want) << little << bom;
  }
}

TEST(CleanVTT, ManyCuesAllWritten) {
  std::string in = "WEBVTT\n";
  const int n = 100000;
  for (int i = 0; i < n; ++i) {
    in += "\n" + std::to_string(i) + "\n" + stamp(i) + " --> " + stamp(i + 0.5) + "\n<i>line " + std::to_string(i) +
          "</i>\n";
  }
  const std::string out = cleanVTT(in, 0);
  std::size_t cues = 0;
  // The cue texts hold no arrow, so counting arrows counts timing lines.
  for (std::size_t at = out.find(" --> "); at != std::string::npos; at = out.find(" --> ", at + 1)) ++cues;
  EXPECT_EQ(cues, static_cast<std::size_t>(n));
  // 99999 seconds are 27 hours (97200), 46 minutes (2760) and 39 seconds.
  EXPECT_NE(out.find("\n27:46:39.000 --> 27:46:39.500\nline 99999\n"), std::string::npos);
}

TEST(CleanVTT, AMegabyteLineAndOpenMarkupEverywhere) {
  const std::string big(1 << 20, 'x');
  EXPECT_EQ(cleanVTT("00:00:01.000 --> 00:00:02.000\n" + big + "\n", 0),
            "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n" + big + "\n");
  // Every "<" and "{\" opens markup that never closes: kept, in linear time.
  std::string open;
  // The 262,144 repeats hold twice as many openings. A search for the closing sign that ran to the
  // end of the line from each of them would take quadratic time.
  for (int i = 0; i < (1 << 18); ++i) open += "<{\\";
  EXPECT_EQ(cleanVTT("00:00:01.000 --> 00:00:02.000\n" + open + "\n", 0),
            "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n" + open + "\n");
}

TEST(CleanVTT, BinaryBytesGiveTheHeaderAndReadableCues) {
  std::string noise;
  std::uint32_t x = 12345;
  for (int i = 0; i < 200000; ++i) {
    // The fixed start value gives the same bytes in each run, so a failure can be repeated.
    // Unsigned arithmetic wraps around by definition.
    x = x * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat after short periods.
    noise.push_back(static_cast<char>(x >> 24));
  }
  // The zero bytes need their length given, as a string made from the literal alone would stop at
  // the first one.
  for (const std::string& in : {noise, noise + "\n\n00:00:01.000 --> 00:00:02.000\nA\n", std::string("\0\0\0", 3)}) {
    const std::string out = cleanVTT(in, 0);
    ASSERT_TRUE(out.starts_with("WEBVTT\n"));
    // Each written cue's timing line reads back.
    for (std::size_t at = out.find("\n\n"); at != std::string::npos; at = out.find("\n\n", at + 1)) {
      // In the output a blank line comes before each timing line, which starts two characters
      // after the match. For the first cue the match is at 6, behind "WEBVTT", and the timing line
      // starts at 8.
      const std::size_t end = out.find('\n', at + 2);
      ASSERT_NE(end, std::string::npos);
      EXPECT_TRUE(parseTiming(out.substr(at + 2, end - at - 2)));
    }
  }
}

}  // namespace
}  // namespace vimbrel::stream
