#include "json/utf8.h"

namespace vimbrel::json::detail {

namespace {
bool isContinuation(unsigned char c) { return c >= 0x80 && c <= 0xbf; }
}  // namespace

std::size_t runeLength(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return 1;
  // 0x80-0xbf continue a sequence, 0xc0 and 0xc1 could only start overlong forms.
  if (b0 < 0xc2) return 0;
  if (b0 < 0xe0) {
    return s.size() >= 2 && isContinuation(static_cast<unsigned char>(s[1])) ? 2 : 0;
  }
  // The second byte's range is narrower after some lead bytes: that is where overlong
  // forms (e0, f0), surrogates (ed) and code points past U+10FFFF (f4) are shut out.
  unsigned char lo = 0x80;
  unsigned char hi = 0xbf;
  std::size_t len = 0;
  if (b0 < 0xf0) {
    len = 3;
    if (b0 == 0xe0) lo = 0xa0;
    if (b0 == 0xed) hi = 0x9f;
  } else if (b0 < 0xf5) {
    len = 4;
    if (b0 == 0xf0) lo = 0x90;
    if (b0 == 0xf4) hi = 0x8f;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  const auto b1 = static_cast<unsigned char>(s[1]);
  if (b1 < lo || b1 > hi) return 0;
  for (std::size_t i = 2; i < len; ++i) {
    if (!isContinuation(static_cast<unsigned char>(s[i]))) return 0;
  }
  return len;
}

char32_t runeValue(std::string_view s, std::size_t len) {
  const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i])); };
  switch (len) {
    case 1:
      return byte(0);
    case 2:
      return (byte(0) & 0x1f) << 6 | (byte(1) & 0x3f);
    case 3:
      return (byte(0) & 0x0f) << 12 | (byte(1) & 0x3f) << 6 | (byte(2) & 0x3f);
    default:
      return (byte(0) & 0x07) << 18 | (byte(1) & 0x3f) << 12 | (byte(2) & 0x3f) << 6 | (byte(3) & 0x3f);
  }
}

std::string toValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    // Runs of ASCII are the common case; copy them without looking at sequences.
    std::size_t j = i;
    while (j < s.size() && static_cast<unsigned char>(s[j]) < 0x80) ++j;
    out.append(s, i, j - i);
    i = j;
    if (i == s.size()) break;
    const std::size_t len = runeLength(s.substr(i));
    if (len == 0) {
      out += "\xef\xbf\xbd";
      ++i;
    } else {
      out.append(s, i, len);
      i += len;
    }
  }
  return out;
}

}  // namespace vimbrel::json::detail
