/*
 * Walks UTF-8 text one code point at a time and answers questions about each from ASCII shortcuts,
 * a fixed list of spaces or ICU's tables. The string functions share one loop shape: decode moves
 * the index, so the loops don't step it themselves. Malformed bytes therefore come out of lower
 * and fold as U+FFFD too, not just out of sanitize.
 */
#include "media/unicode.h"

#include <unicode/uchar.h>

#include "base/text.h"

namespace vimbrel::media::uni {

char32_t decode(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  const std::string_view rest = s.substr(i);
  const std::size_t len = text::utf8Length(rest);
  // Zero marks a malformed or cut-off sequence: for "\xFFa" the first call returns U+FFFD with i
  // at 1, and the next returns 'a'.
  if (len == 0) {
    ++i;
    return kReplacement;
  }
  i += len;
  return text::utf8Value(rest, len);
}

void append(std::string& out, char32_t c) { text::appendUtf8(out, c); }

bool valid(std::string_view s) { return text::validUtf8(s); }

std::string sanitize(std::string_view s) {
  if (valid(s)) return std::string(s);
  std::string out;
  // Each replaced byte grows from one to three, so the spare 8 cover four of them before the
  // string must reallocate.
  out.reserve(s.size() + 8);
  for (std::size_t i = 0; i < s.size();) append(out, decode(s, i));
  return out;
}

bool isLetter(char32_t c) {
  // Setting bit 0x20 maps 'A' (0x41) to 'a' (0x61), while '@' becomes 0x60 and '[' 0x7B, both just
  // outside the range.
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return u_isalpha(static_cast<UChar32>(c)) != 0;
}

bool isDigit(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return u_isdigit(static_cast<UChar32>(c)) != 0;
}

bool isNumber(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  // Wider than isDigit: "½" and Roman numeral signs count here.
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0;
}

bool isSpace(char32_t c) {
  switch (c) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

char32_t toLower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

std::string lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(text::asciiLower(s[i]));
      ++i;
      continue;
    }
    append(out, toLower(decode(s, i)));
  }
  return out;
}

std::string fold(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(text::asciiLower(s[i]));
      ++i;
      continue;
    }
    // Folding goes further than lower: final "ς" and "σ" both become "σ", which lower keeps apart.
    // Being one-to-one, it leaves "ß" unequal to "ss".
    append(out, static_cast<char32_t>(u_foldCase(static_cast<UChar32>(decode(s, i)), U_FOLD_CASE_DEFAULT)));
  }
  return out;
}

std::size_t countCodePoints(std::string_view s) {
  std::size_t n = 0;
  // A malformed byte counts as one.
  for (std::size_t i = 0; i < s.size(); ++n) decode(s, i);
  return n;
}

}  // namespace vimbrel::media::uni
