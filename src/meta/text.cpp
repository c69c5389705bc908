// Small text rules (text.h): dates, HTML to plain text, path segments, the Hebrew script.
#include "meta/text.h"

#include <re2/re2.h>
#include <unicode/uscript.h>

#include <cctype>

#include "base/text.h"
#include "media/unicode.h"
#include "meta/entities.h"

namespace vimbrel::meta {

namespace {

// Character references replaced by their characters: "&#38;", "&#x26;", "&amp;" and the
// old names that stand without a ";" ("&amp"). Anything else stays as it is.
std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '&') {
      out.push_back(s[i++]);
      continue;
    }
    std::size_t j = i + 1;
    if (j < s.size() && s[j] == '#') {
      ++j;
      bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
      if (hex) ++j;
      std::size_t start = j;
      char32_t c = 0;
      while (j < s.size() && (hex ? std::isxdigit(static_cast<unsigned char>(s[j])) : std::isdigit(static_cast<unsigned char>(s[j])))) {
        unsigned d = std::isdigit(static_cast<unsigned char>(s[j])) ? s[j] - '0' : (std::tolower(s[j]) - 'a' + 10);
        if (c <= 0x10FFFF) c = c * (hex ? 16 : 10) + d;
        ++j;
      }
      if (j == start) {
        out.push_back(s[i++]);
        continue;
      }
      if (j < s.size() && s[j] == ';') ++j;
      // A reference to no character (0, a surrogate, past U+10FFFF) stands for U+FFFD.
      if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = media::uni::kReplacement;
      media::uni::append(out, c);
      i = j;
      continue;
    }
    std::size_t start = j;
    while (j < s.size() && j - start < maxEntityName && std::isalnum(static_cast<unsigned char>(s[j]))) ++j;
    std::string_view name = s.substr(start, j - start);
    if (j < s.size() && s[j] == ';') {
      std::string withSemi = std::string(name) + ";";
      if (auto text = entity(withSemi)) {
        out.append(*text);
        i = j + 1;
        continue;
      }
    }
    // The old names without ";": the longest one that begins the run.
    bool found = false;
    for (std::size_t n = name.size(); n > 0 && !found; --n) {
      if (auto text = entity(name.substr(0, n))) {
        out.append(*text);
        i = start + n;
        found = true;
      }
    }
    if (!found) out.push_back(s[i++]);
  }
  return out;
}

// The length of a white-space character at the front of `s` (ASCII blanks and the
// Unicode spaces a summary may carry, the no-break space among them), 0 when none.
std::size_t spaceAtFront(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  static constexpr std::string_view spaces[] = {"\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002",
                                                "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
                                                "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F",
                                                "\u3000"};
  for (std::string_view sp : spaces) {
    if (s.starts_with(sp)) return sp.size();
  }
  return 0;
}

std::size_t spaceAtBack(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s.back());
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (std::size_t n = 2; n <= 3 && n <= s.size(); ++n) {
    if (spaceAtFront(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

}  // namespace

int yearOf(std::string_view date) {
  if (date.size() < 4) return 0;
  int y = 0;
  for (char c : date.substr(0, 4)) {
    if (c < '0' || c > '9') return 0;
    y = y * 10 + (c - '0');
  }
  return y;
}

std::string plain(std::string_view html) {
  static const re2::RE2 tagRe("<[^>]+>");
  std::string text(html);
  re2::RE2::GlobalReplace(&text, tagRe, "");
  text = unescape(text);
  std::string_view v(text);
  while (std::size_t n = spaceAtFront(v)) v.remove_prefix(n);
  while (std::size_t n = spaceAtBack(v)) v.remove_suffix(n);
  return std::string(v);
}

std::string pathSegment(std::string_view s) {
  const bool dotsOnly = !s.empty() && s.find_first_not_of('.') == std::string_view::npos;
  if (dotsOnly) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) out += "%2E";
    return out;
  }
  return text::percentEncode(s, text::PercentForm::component);
}

bool hasHebrew(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = media::uni::decode(text, i);
    if (c < 0x0590) continue;
    UErrorCode err = U_ZERO_ERROR;
    if (uscript_getScript(static_cast<UChar32>(c), &err) == USCRIPT_HEBREW && U_SUCCESS(err)) return true;
  }
  return false;
}

}  // namespace vimbrel::meta
