// The one way titles are compared: by their words, lower-cased, with accents and "&"
// folded, a leading article dropped. Matching, the encyclopedia fallback and the wish
// list all compare through these rules so that they agree on what "the same title" is.
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uscript.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <iterator>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/text.h"
#include "media/unicode.h"
#include "meta/match_internal.h"
#include "meta/match_rules.h"

namespace vimbrel::meta {

namespace uni = media::uni;

namespace {

// Replacements applied to lower-case text before it is split into words.
struct FoldEntry {
  // One lower-case code point, compared after lower-casing and composition.
  char32_t from;
  // May hold several characters, blanks included; words() feeds them through one by one.
  std::string_view to;
};
// Keys must be lower-case and precomposed, or words() will not meet them. The blanks around "and"
// end the word before it and the word after it, so "Tom&Jerry" gives "tom", "and", "jerry".
constexpr FoldEntry fold[] = {
    {U'à', "a"}, {U'á', "a"}, {U'â', "a"}, {U'ä', "a"}, {U'ã', "a"}, {U'å', "a"},
    {U'ç', "c"},
    {U'è', "e"}, {U'é', "e"}, {U'ê', "e"}, {U'ë', "e"},
    {U'ì', "i"}, {U'í', "i"}, {U'î', "i"}, {U'ï', "i"},
    {U'ñ', "n"},
    {U'ò', "o"}, {U'ó', "o"}, {U'ô', "o"}, {U'ö', "o"}, {U'õ', "o"}, {U'ø', "o"},
    {U'ù', "u"}, {U'ú', "u"}, {U'û', "u"}, {U'ü', "u"},
    {U'ý', "y"}, {U'ÿ', "y"},
    {U'ß', "ss"}, {U'æ', "ae"}, {U'œ', "oe"},
    {U'&', " and "},
};
static_assert(std::size(fold) == 32);

// Entries are single lower-case words, since isJunk() compares a whole word exactly.
constexpr std::string_view junk[] = {
    "extended", "unrated", "remastered", "uncut", "repack", "proper", "dubbed", "subbed", "hdr",
    "hdr10",    "uhd",     "imax",       "theatrical", "remux", "bluray", "bdrip", "brrip", "dvdrip",
    "webrip",   "webdl",   "hdtv",       "hdrip", "x264",  "x265",   "h264",  "h265",  "hevc",
    "avc",      "1080p",   "720p",       "480p",  "2160p", "4k",     "aac",   "ac3",   "dts",
    "truehd",   "atmos",   "10bit",      "3d",    "sdr",
};
static_assert(std::size(junk) == 41);

struct CountryEntry {
  std::string_view tag;
  std::string_view code;
};
// Tags are matched in upper case only, and "UK" and "GB" both give "GB".
constexpr CountryEntry tagCountries[] = {
    {"US", "US"}, {"UK", "GB"}, {"GB", "GB"}, {"AU", "AU"}, {"CA", "CA"}, {"NZ", "NZ"}, {"IE", "IE"},
    {"DE", "DE"}, {"FR", "FR"}, {"IL", "IL"}, {"JP", "JP"}, {"KR", "KR"}, {"ES", "ES"}, {"IT", "IT"},
    {"SE", "SE"}, {"DK", "DK"}, {"NO", "NO"}, {"NL", "NL"}, {"BR", "BR"}, {"MX", "MX"}, {"IN", "IN"},
};
static_assert(std::size(tagCountries) == 21);
// A narrower list than tagCountries: "IT", "IN" and "NO", which are also English words, are left
// out. Each entry needs a row in tagCountries too, or lastWordCountry() returns an empty code for
// it.
constexpr std::string_view lastWordCountries[] = {"US", "UK", "AU", "CA", "NZ", "IE", "DE", "FR", "IL"};
static_assert(std::size(lastWordCountries) == 9);

// An empty result means "keep the character", so no row may fold to empty text.
std::string_view foldOf(char32_t c) {
  for (const auto& f : fold)
    if (f.from == c) return f.to;
  return {};
}

// The cast matters where char is signed: a byte such as 0xC3 would be negative and fail the
// comparison.
bool hasHighBytes(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// The code points of a text in NFC, invalid bytes as U+FFFD. A name copied from a system
// that writes decomposed accents ("e" and a combining acute) then has the same letters
// as one written precomposed; without this the combining mark would split the word.
std::vector<char32_t> codePoints(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  // Pure ASCII is already in NFC, so it skips the conversion to UTF-16 and back.
  if (!hasHighBytes(text)) {
    for (char c : text) out.push_back(static_cast<unsigned char>(c));
    return out;
  }
  std::u16string u;
  u.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = uni::decode(text, i);
    // ICU normalises UTF-16, so a code point past U+FFFF becomes a surrogate pair: U+1F600 gives
    // D83D DE00.
    if (c < 0x10000) {
      u.push_back(static_cast<char16_t>(c));
    } else {
      u.push_back(static_cast<char16_t>(U16_LEAD(c)));
      u.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    }
  }
  UErrorCode err = U_ZERO_ERROR;
  const UNormalizer2* nfc = unorm2_getNFCInstance(&err);
  std::u16string n;
  // The limit keeps size * 2 + 16 within int32_t, the type ICU takes for lengths.
  if (U_SUCCESS(err) && u.size() < static_cast<std::size_t>(INT32_MAX / 4)) {
    n.resize(u.size() * 2 + 16);
    int32_t len = unorm2_normalize(nfc, u.data(), static_cast<int32_t>(u.size()), n.data(),
                                   static_cast<int32_t>(n.size()), &err);
    // On overflow ICU returns the length needed, so the second try fits exactly. The error must be
    // reset first, since ICU functions return at once when handed a failure code.
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      err = U_ZERO_ERROR;
      n.resize(static_cast<std::size_t>(len));
      len = unorm2_normalize(nfc, u.data(), static_cast<int32_t>(u.size()), n.data(), len, &err);
    }
    if (U_SUCCESS(err)) {
      n.resize(static_cast<std::size_t>(len));
    } else {
      // Without normalisation the text is still compared, only with its accents as written.
      n = u;
    }
  } else {
    n = u;
  }
  for (std::size_t i = 0; i < n.size();) {
    UChar32 c;
    U16_NEXT(n.data(), i, n.size(), c);
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

bool wordChar(char32_t c) { return uni::isLetter(c) || uni::isNumber(c); }

}  // namespace

namespace match {

bool isJunk(std::string_view lowerWord) {
  return std::find(std::begin(junk), std::end(junk), lowerWord) != std::end(junk);
}

std::string_view tagCountry(std::string_view tag) {
  for (const auto& t : tagCountries)
    if (t.tag == tag) return t.code;
  return {};
}

std::string_view lastWordCountry(std::string_view word) {
  if (std::find(std::begin(lastWordCountries), std::end(lastWordCountries), word) == std::end(lastWordCountries)) return {};
  return tagCountry(word);
}

// Words hold no blanks, so two joined texts are equal exactly when their word lists are.
std::string joinedWords(std::string_view text) {
  std::string out;
  for (const auto& w : words(text)) {
    if (!out.empty()) out.push_back(' ');
    out += w;
  }
  return out;
}

std::string lowerText(std::string_view text) { return uni::lower(text); }

std::string_view trimBlanks(std::string_view s) { return text::trim(s, text::kWhiteSpace); }

}  // namespace match

// Each code point is lower-cased, folded, then added to the current word or used to end it. "The
// Café & Bar" gives "cafe", "and", "bar"; "Ocean's" gives "ocean" and "s". Text without letters or
// numbers gives an empty list.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  const auto put = [&](char32_t c) {
    if (wordChar(c)) {
      uni::append(cur, c);
    } else if (!cur.empty()) {
      out.push_back(std::move(cur));
      // A moved-from string has an unspecified value, so it is cleared before the next word.
      cur.clear();
    }
  };
  for (char32_t c : codePoints(text)) {
    // Lower-casing comes before the fold because the table has no capitals: "É" is found only as
    // "é".
    c = uni::toLower(c);
    if (const auto f = foldOf(c); !f.empty()) {
      for (char r : f) put(static_cast<unsigned char>(r));
    } else {
      put(c);
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  // One article goes, and only if a word remains: "The The" gives "the", and "A" alone stays.
  if (out.size() >= 2 && (out[0] == "the" || out[0] == "a" || out[0] == "an")) out.erase(out.begin());
  return out;
}

bool sameWords(std::string_view a, std::string_view b) {
  const std::string wa = match::joinedWords(a);
  return !wa.empty() && wa == match::joinedWords(b);
}

// Equal word lists match whatever the years. Otherwise each word of the shorter title must occur
// in the longer, in any order: "Star Wars" matches "Star Wars Episode IV".
bool sameTitle(std::string_view title, int year, std::string_view found, int foundYear) {
  const auto a = words(title);
  const auto b = words(found);
  if (a.empty() || b.empty()) return false;
  if (a == b) return true;
  const auto& shortList = a.size() <= b.size() ? a : b;
  const auto& longList = a.size() <= b.size() ? b : a;
  const std::unordered_set<std::string> have(longList.begin(), longList.end());
  for (const auto& w : shortList)
    if (!have.contains(w)) return false;
  // One shared word is weak evidence, so the years must agree: "Heat" and "Heat Wave" match only
  // with the same year. An unknown year, 0, never matches this way.
  if (shortList.size() < 2) return year > 0 && year == foundYear;
  return true;
}

bool otherScript(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = uni::decode(text, i);
    // Code points up to U+00FF have only Latin letters, so the script lookup is spared; digits and
    // punctuation of other scripts do not count.
    if (c <= 0xFF || !uni::isLetter(c)) continue;
    UErrorCode err = U_ZERO_ERROR;
    const UScriptCode sc = uscript_getScript(static_cast<UChar32>(c), &err);
    if (U_FAILURE(err)) continue;
    // Common and inherited letters (modifier letters such as the okina of "Hawaiʻi")
    // belong to no script of their own, so they never make a Latin title foreign.
    if (sc != USCRIPT_LATIN && sc != USCRIPT_COMMON && sc != USCRIPT_INHERITED) return true;
  }
  return false;
}

}  // namespace vimbrel::meta
