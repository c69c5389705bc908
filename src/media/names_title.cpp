// Reading a film title, its year and edition from tokens, and the tests of a title.
#include <algorithm>

#include "media/names_internal.h"
#include "media/unicode.h"

namespace vimbrel::media {

using namespace detail;

namespace detail {

// Returns a view into s, so the result lives no longer than the text behind it.
std::string_view trimSpace(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    std::size_t i = b;
    if (!uni::isSpace(uni::decode(s, i))) break;
    b = i;
  }
  std::size_t e = s.size();
  while (e > b) {
    // Step back to the start of the last code point.
    std::size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && e - start < 4) --start;
    std::size_t i = start;
    const char32_t c = uni::decode(s, i);
    // If decoding from the supposed start does not end exactly at e, the tail is malformed, and
    // trimming stops instead of cutting into it.
    if (i != e || !uni::isSpace(c)) break;
    e = start;
  }
  return s.substr(b, e - b);
}

std::optional<int> smallNumber(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s.size() > 8) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  return digitsValue(s);
}

// Expects digits only. Reading at most eight keeps the value within 99,999,999, so an int cannot
// overflow; empty input gives 0.
int digitsValue(std::string_view digits) {
  int v = 0;
  for (char c : digits.substr(0, 8)) v = v * 10 + (c - '0');
  return v;
}

bool isFiller(const Token& t) {
  const std::string_view c = t.core;
  return c == "&" || c == "-" || c == "a" || c == "an" || c == "of" || c == "and" || c == "the" || c == "\u2013";
}

bool isRealWord(const Token& t) { return !t.core.empty() && !isFiller(t); }

// Entry i says whether a real word stands before token i, hence the extra slot and the 0 at the
// front. Once set it stays set, which lets scanTitle stop its backward search at the first 0.
std::vector<char> realBefore(const std::vector<Token>& tokens) {
  std::vector<char> r(tokens.size() + 1, 0);
  for (std::size_t i = 0; i < tokens.size(); ++i) r[i + 1] = r[i] || isRealWord(tokens[i]);
  return r;
}

// Drops trailing dashes, ampersands and disc numbers, but keeps at least one token even if that is
// all there is.
std::string finishSpan(std::span<const Token> tokens) {
  const auto& p = patterns();
  std::size_t n = tokens.size();
  while (n > 1) {
    const std::string_view c = tokens[n - 1].core;
    if (c == "-" || c == "\u2013" || c == "\u2014" || c == "&") {
      --n;
      continue;
    }
    const bool part = c.starts_with("part");
    const bool partEnd = matches(p.partEnd, c);
    if (partEnd && !part) {
      --n;
      continue;
    }
    // Handles a disc number split in two: "Film cd 1" loses both tokens. "Film Part 2" keeps them,
    // because "part" is not among the words tested, while the glued "part2" is dropped below.
    if (n > 2 && (c.size() == 1 || c.size() == 2) && c[0] >= '0' && c[0] <= '9') {
      const std::string_view b = tokens[n - 2].core;
      if (b == "cd" || b == "pt" || b == "dvd" || b == "disc" || b == "disk") {
        n -= 2;
        continue;
      }
      break;
    }
    if (partEnd && part && c.find_first_of(" ._-") == std::string_view::npos) {
      --n;
      continue;
    }
    break;
  }
  return tidy(joinRawSpan(tokens.first(n)));
}

}  // namespace detail

// Finds where the title ends: at the first strong tag, the year or a supported weak tag, whichever
// comes first. Token 0 is never a cut, so a film named like a tag or a year keeps its name.
TitleScan scanTitle(const std::vector<Token>& tokens) {
  TitleScan r;
  const std::size_t n = tokens.size();
  if (n == 0) return r;
  const auto real = realBefore(tokens);
  std::size_t strong = n;
  for (std::size_t i = 1; i < n; ++i) {
    if (strongTok(tokens[i])) {
      strong = i;
      break;
    }
  }
  std::size_t weak = n;
  for (std::size_t w = 1; w < strong; ++w) {
    if (!real[w]) continue;
    const Weak wp = weakPhrase(tokens, w);
    if (wp.n <= 0) continue;
    const std::size_t after = w + static_cast<std::size_t>(wp.n);
    // "Charlotte's Web 2006" keeps "Web", since a plain word needs a tag after it and a year is
    // not one. "Web 1080p" would cut there.
    const bool cuts = (wp.label.empty() && plainWeak().contains(tokens[w].core)) ? (after < n && isTag(tokens, after))
                                                                                  : tagish(tokens, after);
    if (cuts) {
      weak = w;
      break;
    }
  }
  std::size_t yearPos = n;
  // Searches backwards from the strong tag, so the last year wins: in "2012 2009 1080p" the year
  // is 2009 and the title "2012".
  for (std::size_t b = strong; b-- > 1;) {
    if (!real[b]) break;
    if (auto y = yearOf(tokens[b].core)) {
      yearPos = b;
      r.year = *y;
      break;
    }
  }
  std::size_t end = std::min({strong, yearPos, weak});
  std::vector<std::string> taken;
  // Editions are gathered from the cut to the last token, each label once, so "extended" and
  // "imax" after the title give "Extended IMAX".
  for (std::size_t i = end; i < n;) {
    const Weak wp = weakPhrase(tokens, i);
    if (wp.n > 0) {
      if (!wp.label.empty() && std::find(taken.begin(), taken.end(), wp.label) == taken.end()) {
        if (!r.edition.empty()) r.edition.push_back(' ');
        r.edition.append(wp.label);
        taken.push_back(wp.label);
      }
      i += static_cast<std::size_t>(wp.n);
    } else {
      ++i;
    }
  }
  // Only a weak cut sheds its fillers: "Film the extended cut" gives "Film" instead of "Film the".
  if (weak == end && end > 1) {
    while (end > 1 && isFiller(tokens[end - 1])) {
      if (!real[end - 1]) break;
      --end;
    }
  }
  r.end = end;
  return r;
}

std::string finishTitle(const std::vector<Token>& title) { return finishSpan(title); }

std::string tidy(std::string_view text) {
  // Titles come from normalised names, which are valid UTF-8; any other caller's bytes are
  // made valid first, so a result is never cut inside a character.
  if (!uni::valid(text)) return tidy(uni::sanitize(text));
  auto trim = [](std::string_view s) {
    for (;;) {
      if (s.empty()) return s;
      if (s.front() == ' ' || s.front() == '-' || s.front() == ',' || s.front() == ';' || s.front() == ':') {
        s.remove_prefix(1);
      } else if (s.starts_with("\u2013") || s.starts_with("\u2014")) {
        // An en or em dash takes three bytes in UTF-8, so the whole character goes at once.
        s.remove_prefix(3);
      } else {
        break;
      }
    }
    for (;;) {
      if (s.empty()) return s;
      if (s.back() == ' ' || s.back() == '-' || s.back() == ',' || s.back() == ';' || s.back() == ':') {
        s.remove_suffix(1);
      } else if (s.ends_with("\u2013") || s.ends_with("\u2014")) {
        s.remove_suffix(3);
      } else {
        break;
      }
    }
    return s;
  };
  std::string_view s = trim(text);
  // Counts kept as the ends are cut; trimming never removes a bracket.
  long po = 0, pc = 0, so = 0, sc = 0;
  for (char c : s) {
    po += c == '(';
    pc += c == ')';
    so += c == '[';
    sc += c == ']';
  }
  // Only surplus brackets at the ends are cut, so "(500) Days" stays as it is. Trimming again
  // clears what a cut exposes: "Film - (" ends as "Film".
  while (po > pc && (s.ends_with('(') || (s.starts_with('(') && pc == 0))) {
    if (s.starts_with('(')) s.remove_prefix(1), --po;
    if (s.ends_with('(')) s.remove_suffix(1), --po;
    s = trim(s);
  }
  while (so > sc && (s.ends_with('[') || s.starts_with('['))) {
    if (s.starts_with('[')) s.remove_prefix(1), --so;
    if (s.ends_with('[')) s.remove_suffix(1), --so;
    s = trim(s);
  }
  while (pc > po && s.ends_with(')')) {
    s.remove_suffix(1), --pc;
    s = trim(s);
  }
  while (sc > so && s.ends_with(']')) {
    s.remove_suffix(1), --sc;
    s = trim(s);
  }
  std::string_view g[3];
  // Moves a trailing article to the front: "Matrix, The" becomes "The Matrix". The comma test
  // spares most titles the regex.
  if (s.find(',') != std::string_view::npos && find(patterns().articleTail, s, g, 3)) {
    std::string out;
    out.reserve(s.size() + 1);
    out.append(g[2]).push_back(' ');
    out.append(g[1]);
    return out;
  }
  return std::string(s);
}

bool hasLetter(std::string_view text) {
  for (std::size_t i = 0; i < text.size();)
    if (uni::isLetter(uni::decode(text, i))) return true;
  return false;
}

bool hasLetterOrDigit(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = uni::decode(text, i);
    if (uni::isLetter(c) || uni::isDigit(c)) return true;
  }
  return false;
}

// Having i reach the end after one decode proves there is a single code point, so a letter of
// several bytes counts too.
bool oneLetter(std::string_view text) {
  if (text.empty()) return false;
  std::size_t i = 0;
  const char32_t c = uni::decode(text, i);
  return i == text.size() && uni::isLetter(c);
}

bool usableTitle(std::string_view title) {
  if (!hasLetterOrDigit(title)) return false;
  const auto& p = patterns();
  const std::string t = uni::lower(trimSpace(title));
  if (matches(p.genericTitle, t) || matches(p.hex, t)) return false;
  std::string nospace;
  nospace.reserve(t.size());
  for (char c : t)
    if (c != ' ') nospace.push_back(c);
  // With spaces removed, "cd 1" is refused just like "cd1".
  if (matches(p.partEnd, nospace)) return false;
  bool nonDigit = false;
  for (std::size_t i = 0; i < t.size() && !nonDigit;) nonDigit = !uni::isDigit(uni::decode(t, i));
  // A title of digits alone passes when shorter than five bytes: "1917" is usable, "12345" is not.
  return nonDigit || t.size() < 5;
}

// One space or capital is enough to fail this test. In readRelease a short name that passes can
// give way to the folder's title.
bool sceneShort(std::string_view title) {
  if (title.empty() || title.size() > 14) return false;
  for (char c : title)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// A key for comparing titles whatever their case, spacing and punctuation: "Spider-Man" and
// "spiderman" give the same string. Text without letters or digits gives an empty one.
std::string squash(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = uni::toLower(uni::decode(text, i));
    if (uni::isLetter(c) || uni::isDigit(c)) uni::append(out, c);
  }
  return out;
}

}  // namespace vimbrel::media
