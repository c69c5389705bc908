/*
 * Handles text as bytes, whatever the locale: ASCII case, trimming and splitting, UTF-8, and
 * percent and hex encoding. utf8Length carries the UTF-8 rules: it checks and measures one
 * sequence, validUtf8 steps through a text by its results, and utf8Value relies on a length
 * already checked. The functions share no state. trim, splitBlanks and cutUtf8 return views into
 * the caller's text, which must outlive them, while percentDecode and fromHex answer malformed
 * input with nullopt.
 */
#include "base/text.h"

#include <algorithm>
#include <boost/algorithm/hex.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <iterator>

namespace vimbrel::text {

// Bytes from 0x80 up pass unchanged, so UTF-8 sequences survive the folding.
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = asciiLower(c);
  return out;
}

std::string asciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

std::string_view trim(std::string_view s, std::string_view chars) {
  const std::size_t first = s.find_first_not_of(chars);
  // Nothing but `chars`, or an empty text: without this return, the length below would be computed
  // from npos.
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(chars) - first + 1);
}

std::string join(const std::vector<std::string>& parts, std::string_view between) {
  std::string out;
  for (const std::string& part : parts) {
    // Compares addresses, not contents, so an empty first part still gets its separator: "" and
    // "a" joined by "," give ",a".
    if (&part != parts.data()) out.append(between);
    out.append(part);
  }
  return out;
}

std::vector<std::string_view> splitBlanks(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while ((i = s.find_first_not_of(kBlanks, i)) != std::string_view::npos) {
    // The last word has no blank after it; min turns npos into the text's end. Runs of blanks
    // yield no empty entries.
    const std::size_t end = std::min(s.find_first_of(kBlanks, i), s.size());
    out.push_back(s.substr(i, end - i));
    i = end;
  }
  return out;
}

namespace {
bool isContinuation(unsigned char c) { return c >= 0x80 && c <= 0xbf; }
}  // namespace

// The length of the valid sequence at the start of `s`, or 0 when it is malformed or cut short.
// `s` must not be empty, as its first byte is read unchecked.
std::size_t utf8Length(std::string_view s) {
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
  // Checked before the second byte is read, so a truncated sequence never reads past the view.
  if (s.size() < len) return 0;
  const auto b1 = static_cast<unsigned char>(s[1]);
  if (b1 < lo || b1 > hi) return 0;
  for (std::size_t i = 2; i < len; ++i) {
    if (!isContinuation(static_cast<unsigned char>(s[i]))) return 0;
  }
  return len;
}

// `len` must be a nonzero result of utf8Length for the same text: a 0 would land in the default
// case and read four bytes. For e2 82 ac the parts are 0x2000, 0x80 and 0x2c, together U+20AC.
char32_t utf8Value(std::string_view s, std::size_t len) {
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

std::string_view cutUtf8(std::string_view s, std::size_t maxBytes) {
  if (s.size() <= maxBytes) return s;
  // s[cut] is the first byte left out, and exists because the text is longer than maxBytes. For 61
  // e2 82 ac with maxBytes 3, the cut moves from 3 back to 1 and keeps only 61.
  std::size_t cut = maxBytes;
  // Back up to the start of the sequence the cut would split.
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut);
}

bool validUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Runs of ASCII are the common case; they need no sequence taken apart.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = utf8Length(s.substr(i));
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void appendUtf8(std::string& out, char32_t c) {
  // Surrogates and values past U+10FFFF have no valid UTF-8 form; the replacement character keeps
  // the output valid.
  if (c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) c = 0xfffd;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

std::string percentEncode(std::string_view s, PercentForm form) {
  namespace urls = boost::urls;
  urls::encoding_opts opts;
  // A literal plus is not an unreserved character, so it becomes %2B and stays distinct from a
  // space written as plus.
  opts.space_as_plus = form == PercentForm::form;
  const urls::string_view in(s.data(), s.size());
  // Slashes stay as they are, keeping the path's segments apart.
  if (form == PercentForm::path) return urls::encode(in, urls::unreserved_chars + '/', opts);
  return urls::encode(in, urls::unreserved_chars, opts);
}

namespace {
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool hexDigit(char c) { return hexValue(c) >= 0; }

// True for an empty text too; callers that need a digit must check the length.
bool hexDigits(std::string_view s) { return std::all_of(s.begin(), s.end(), hexDigit); }

// Written out rather than taken from Boost.URL: its decoder lives in the compiled part of
// that library, which the program does not link.
std::optional<std::string> percentDecode(std::string_view s, PercentForm form) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      // Both digits must be present: "%4" fails here, while "%41" gives 4 * 16 + 1 = 65, the
      // letter A.
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = hexValue(s[i + 1]);
      const int lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      // Steps over the digits, so decoded output is never decoded again: "%2541" gives "%41". The
      // result can hold any byte, including NUL or invalid UTF-8.
      i += 2;
    } else if (c == '+' && form == PercentForm::form) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string hexLower(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  boost::algorithm::hex_lower(bytes.begin(), bytes.end(), std::back_inserter(out));
  return out;
}

std::string hexLower(std::span<const unsigned char> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  boost::algorithm::hex_lower(bytes.begin(), bytes.end(), std::back_inserter(out));
  return out;
}

// Takes digits of either case. An odd count or a non-hex character makes unhex throw, which
// becomes nullopt here; an empty text gives an empty string.
std::optional<std::string> fromHex(std::string_view digits) {
  std::string out;
  out.reserve(digits.size() / 2);
  try {
    boost::algorithm::unhex(digits.begin(), digits.end(), std::back_inserter(out));
  } catch (const boost::algorithm::hex_decode_error&) {
    return std::nullopt;
  }
  return out;
}

}  // namespace vimbrel::text
