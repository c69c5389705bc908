/*
 * Checks how the bytes of a subtitle file become UTF-8. First a code page is chosen: Unicode or
 * ASCII content needs none and gives an empty name, otherwise a language in the file's tag
 * decides, and failing that the byte statistics with a fallback page. The chosen name, empty or
 * not, is what the conversion then takes along with the content. The tests pin the whole choice,
 * then the tag, Unicode and statistics parts by themselves, and last the conversion with damaged
 * and very large input. The sample sentences are shared, and each test encodes them afresh.
 */
#include "media/charset.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <chrono>
#include <string>

#include "media/unicode.h"

namespace vimbrel::media {
namespace {

// The UTF-8 text in another encoding, made by the system's converter so that the bytes
// are the real ones of that code page.
std::string encode(std::string_view utf8, const char* to) {
  // iconv_open takes the target first and the source second, and reports failure as -1 cast to its
  // handle type, not as null.
  iconv_t cd = iconv_open(to, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) ADD_FAILURE() << "no converter to " << to;
  // Four bytes for each input byte cover the growth into the encodings used here, and the 16 spare
  // ones leave room for a byte order mark, even for short text.
  std::string out(utf8.size() * 4 + 16, '\0');
  // iconv wants a pointer to non-const input, but it only moves the pointer on and does not write
  // to the text.
  char* in = const_cast<char*>(utf8.data());
  std::size_t inLeft = utf8.size();
  char* dst = out.data();
  std::size_t dstLeft = out.size();
  if (iconv(cd, &in, &inLeft, &dst, &dstLeft) == static_cast<std::size_t>(-1)) ADD_FAILURE() << "encoding to " << to;
  iconv_close(cd);
  // iconv lowers dstLeft by what it wrote, so the difference is the length of the result; without
  // this cut the padding NULs would count as content.
  out.resize(out.size() - dstLeft);
  return out;
}

// The length of these texts matters to the statistics: the Hebrew and Russian ones have well over
// ten high bytes in their code pages, while the French one has only seven among many plain
// letters, so it scores as other.
const std::string kHebrew = "שלום עולם, מה שלומך היום? זהו כתובית בעברית עם הרבה אותיות.";
const std::string kRussian = "Привет, мир! Это субтитры на русском языке, и их много.";
const std::string kFrench = "Où est la bibliothèque? Je ne sais pas, peut-être à côté du café.";
const std::string kGreek = "Καλημέρα κόσμε, αυτοί είναι υπότιτλοι.";

// An empty wanted name means that no code page is needed, and that holds even against a tag, as
// for the empty file tagged he. A Hebrew tag gives the fallback, not a fixed page: with CP1250 as
// fallback the answer is CP1250. Untagged Western bytes turn a CP1255 fallback into CP1252 but
// leave CP1250 alone. Several rows pair a tag with bytes of another language to show that the
// bytes are then not consulted.
TEST(Charset, SubtitleCodePage) {
  const std::string cp1255 = encode(kHebrew, "CP1255");
  const std::string cp1251 = encode(kRussian, "CP1251");
  const std::string cp1252 = encode(kFrench, "CP1252");
  struct Case {
    const char* what;
    std::string tag;
    std::string content;
    std::string fallback;
    std::string want;
  } cases[] = {
      {"UTF-16LE with a mark", "he", encode(kHebrew, "UTF-16"), "CP1255", ""},
      {"UTF-16BE with a mark", "", "\xFE\xFF" + encode(kHebrew, "UTF-16BE"), "CP1255", ""},
      {"UTF-8 with a mark", "", "\xEF\xBB\xBF" + kHebrew, "CP1255", ""},
      {"UTF-8 without a mark, tagged", "ru", kRussian, "CP1255", ""},
      {"pure ASCII", "", "1\n00:00:01,000 --> 00:00:02,000\nHello\n", "CP1255", ""},
      {"empty file", "he", "", "CP1255", ""},
      {"he tag", "he", cp1255, "CP1255", "CP1255"},
      {"HE tag", "HE", cp1255, "CP1255", "CP1255"},
      {"he tag, other fallback", "he", cp1255, "CP1250", "CP1250"},
      {"HE tag, other fallback", "HE", cp1255, "CP1250", "CP1250"},
      {"untagged Russian", "", cp1251, "CP1255", "CP1251"},
      {"untagged French", "", cp1252, "CP1255", "CP1252"},
      {"untagged French, other fallback", "", cp1252, "CP1250", "CP1250"},
      {"untagged Hebrew", "", cp1255, "CP1255", "CP1255"},
      {"untagged Hebrew, other fallback", "", cp1255, "CP1252", "CP1252"},
      {"the tag wins over the bytes", "ru", cp1255, "CP1255", "CP1251"},
      {"tag with variants", "EN.forced", cp1251, "CP1255", "CP1252"},
      {"region tag", "pt-BR", cp1251, "CP1255", "CP1252"},
      {"Greek", "ell", encode(kGreek, "CP1253"), "CP1255", "CP1253"},
      {"Turkish", "tr", cp1252, "CP1255", "CP1254"},
      {"Arabic", "sdh.ara", cp1252, "CP1255", "CP1256"},
      {"Polish", "pol", cp1252, "CP1255", "CP1250"},
      {"variant only: by the bytes", "forced", cp1251, "CP1255", "CP1251"},
      {"language without a page: by the bytes", "jpn", cp1252, "CP1255", "CP1252"},
  };
  for (const Case& c : cases) EXPECT_EQ(SubtitleCharset(c.tag, c.content, c.fallback), c.want) << c.what;
}

TEST(Charset, LanguageInTag) {
  struct Case {
    const char* tag;
    const char* want;
  } cases[] = {
      {"EN.forced", "en"}, {"forced.HEB", "heb"}, {"pt-BR", "pt"},  {"sdh_RUS", "rus"}, {"zh-Hans", ""},
      {"", ""},            {"..__ --", ""},       {"English", ""},  {".yi.", "yi"},     {"jpn en", "en"},
      {"\xFF.de", "de"},   {"İt", "it"},
  };
  for (const Case& c : cases) EXPECT_EQ(langInName(c.tag), c.want) << c.tag;
}

// A UTF-16 mark is enough by itself, even when half a code unit follows it, but one byte of the
// mark is not. Without a mark the bytes must be strict UTF-8: a cut sequence, an overlong NUL (C0
// 80) and an encoded surrogate (ED A0 80) are refused.
TEST(Charset, UnicodeDetection) {
  struct Case {
    std::string bytes;
    bool want;
  } cases[] = {
      {"", true},           {"plain", true},      {kHebrew, true},        {"\xFF\xFE", true},
      {"\xFE\xFF", true},   {"\xFF\xFE\x41", true}, {"\xFF", false},       {"\xFE", false},
      {"abc\xC3", false},   {"\xC0\x80", false},  {"\xED\xA0\x80", false}, {encode(kFrench, "CP1252"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(isUnicode(c.bytes), c.want) << c.bytes;
}

// The rows sit on both sides of each limit. With 10 high bytes, 23 Latin letters give 23*3 = 69,
// under 10*7 = 70, and stay Hebrew, while 24 give 72 and become other. Hebrew also needs 7 tenths
// of the high bytes: 14 of 20 is exactly that, 13 of 19 is about 0.68 and falls to Cyrillic. Under
// ten high bytes there is no verdict but other.
TEST(Charset, ByteStatistics) {
  const std::string heb10(10, '\xE0');
  struct Case {
    const char* what;
    std::string bytes;
    std::string_view want;
  } cases[] = {
      {"empty", "", "ascii"},
      {"ASCII", "Hello there", "ascii"},
      {"Hebrew code page", encode(kHebrew, "CP1255"), "hebrew"},
      {"Cyrillic code page", encode(kRussian, "CP1251"), "cyrillic"},
      {"Western code page", encode(kFrench, "CP1252"), "other"},
      // 10 high bytes: other once the Latin letters reach 7 for every 3 of them.
      {"3 high to 7 Latin, just under", heb10 + std::string(23, 'a'), "hebrew"},
      {"3 high to 7 Latin, just over", heb10 + std::string(24, 'a'), "other"},
      {"one Cyrillic letter per 20 Hebrew", std::string(20, '\xE0') + "\xC0", "hebrew"},
      {"one Cyrillic letter per 19 Hebrew", std::string(19, '\xE0') + "\xC0", "cyrillic"},
      {"Hebrew 7 tenths of the high bytes", std::string(14, '\xE0') + std::string(6, '\x80'), "hebrew"},
      {"Hebrew under 7 tenths", std::string(13, '\xE0') + std::string(6, '\x80'), "cyrillic"},
      {"too few high bytes", std::string(9, '\xC0'), "other"},
      {"high bytes past 64 KiB are not looked at", std::string(65536, 'a') + std::string(1000, '\xE0'), "ascii"},
  };
  for (const Case& c : cases) EXPECT_EQ(scoreBytes(c.bytes), c.want) << c.what;
}

// An empty code page means the content is already Unicode; its mark then picks the byte order and
// is not part of the result. The marks are inserted by hand because the UTF-16LE and UTF-16BE
// converters write none.
TEST(Charset, ConvertsToUTF8) {
  struct Case {
    const char* what;
    std::string content;
    std::string codepage;
    std::string want;
  } cases[] = {
      {"Hebrew", encode(kHebrew, "CP1255"), "CP1255", kHebrew},
      {"Russian", encode(kRussian, "CP1251"), "CP1251", kRussian},
      {"French", encode(kFrench, "CP1252"), "CP1252", kFrench},
      {"Greek", encode(kGreek, "CP1253"), "CP1253", kGreek},
      {"UTF-16LE with a mark", encode(kHebrew, "UTF-16LE").insert(0, "\xFF\xFE"), "", kHebrew},
      {"UTF-16BE with a mark", encode(kRussian, "UTF-16BE").insert(0, "\xFE\xFF"), "", kRussian},
      {"UTF-8 mark dropped", "\xEF\xBB\xBF" + kFrench, "", kFrench},
      {"UTF-8 unchanged", kFrench, "", kFrench},
      // 0xCA, 0xD9 and 0xFF have no character in code page 1255.
      {"undefined bytes", "a\xCA" "b\xD9\xFF" "c", "CP1255", "a\uFFFDb\uFFFD\uFFFDc"},
      // The converter keeps a Hebrew letter back in case a point follows; it must still
      // come out before the replacement of the byte after it.
      {"undefined byte after a letter", "\xE1\xFF\xE0", "CP1255", "\u05D1\uFFFD\u05D0"},
      {"point joined to its letter", "\xE1\xCC", "CP1255", "\uFB31"},
  };
  for (const Case& c : cases) {
    const Result<std::string> got = toUTF8(c.content, c.codepage);
    // Stops at a failed conversion, since the next line dereferences the result.
    ASSERT_TRUE(got) << c.what << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.what;
  }
}

TEST(Charset, UnknownCodePageIsNamed) {
  // The last name holds a NUL after CP1255, hence the explicit length of 8. Passed on as a C
  // string it would end there and pass for a known page, so it must be refused as a whole.
  for (const std::string& page : {std::string("CP9999"), std::string("no-such-encoding"), std::string("CP1255\0x", 8)}) {
    const Result<std::string> got = toUTF8("abc", page);
    ASSERT_FALSE(got) << page;
    EXPECT_NE(got.error().message().find("unknown code page"), std::string::npos) << got.error().message();
    // Only the part before a NUL is looked for in the message; for a name without one, find gives
    // npos and substr keeps all of it.
    EXPECT_NE(got.error().message().find(page.substr(0, page.find('\0'))), std::string::npos)
        << got.error().message();
  }
}

// With a known page, or none, damaged input is not an error: the conversion must succeed and its
// output must be valid UTF-8.
TEST(Charset, HostileInputGivesValidUTF8) {
  struct Case {
    std::string content;
    std::string codepage;
  } cases[] = {
      {"", ""},          {"", "CP1255"},         {"\xFF", ""},           {"\xFE", ""},
      {"\xEF", ""},      {"\xEF\xBB", ""},       {"\xFF\xFE", ""},       {"\xFE\xFF", ""},
      {"\xFF\xFE\x41", ""}, {"\xFF\xFE\x00\xD8", ""}, {"\xFE\xFF\xDC\x00\x41", ""}, {"\xFF", "CP1255"},
      {"\x80", "CP1251"}, {"\x98", "CP1251"},    {"\xC3", "UTF-8"},      {"\xE3\x81", "SHIFT_JIS"},
      {std::string(1000, '\xFF'), "CP1255"}, {"\x81\x82\x83", "CP1255"},
  };
  for (const Case& c : cases) {
    const Result<std::string> got = toUTF8(c.content, c.codepage);
    ASSERT_TRUE(got) << c.codepage << " " << c.content;
    EXPECT_TRUE(uni::valid(*got)) << c.codepage << " " << c.content;
  }
  EXPECT_EQ(*toUTF8("\xFF\xFE", ""), "");
  // The odd byte left after the mark is half a code unit and becomes one replacement character.
  EXPECT_EQ(*toUTF8("\xFF\xFE\x41", ""), "\uFFFD");
  // Each undefined byte gets its own replacement; a run of them is not merged into one.
  EXPECT_EQ(*toUTF8(std::string(1000, '\xFF'), "CP1255"), [] {
    std::string s;
    for (int i = 0; i < 1000; ++i) s += "\uFFFD";
    return s;
  }());
}

// 50 MB of text, some of it bytes the code page lacks: linear work, so well under the
// test's time even with the sanitizers.
TEST(Charset, LargeInput) {
  std::string block = encode(kHebrew, "CP1255") + "\r\n";
  const std::string wantBlock = kHebrew + "\r\n";
  std::string content, want;
  content.reserve(50u << 20);
  // Hebrew letters take one byte in CP1255 and two in UTF-8, so the result needs up to about twice
  // the room.
  want.reserve(100u << 20);
  for (int i = 0; content.size() < (50u << 20); ++i) {
    content += block;
    want += wantBlock;
    if (i % 16 == 0) {
      content += '\xFF';
      want += "\uFFFD";
    }
  }
  const auto start = std::chrono::steady_clock::now();
  const Result<std::string> got = toUTF8(content, "CP1255");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(got);
  // Compared inside EXPECT_TRUE so that a mismatch does not print two texts of many megabytes.
  EXPECT_TRUE(*got == want);
  EXPECT_LT(took, std::chrono::seconds(30));
  EXPECT_EQ(SubtitleCharset("", content, "CP1255"), "CP1255");
}

}  // namespace
}  // namespace vimbrel::media
