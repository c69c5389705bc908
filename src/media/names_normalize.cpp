// Normalising a file stem or folder name into one clean line of words.
#include "media/names_internal.h"
#include "media/unicode.h"

namespace vimbrel::media {

using namespace detail;

// An empty optional means the character is dropped, as zero-width and direction marks are, while a
// surrogate or out-of-range value comes back as the replacement character.
std::optional<std::string> fold(char32_t c) {
  std::string out;
  if (c == 0xA0 || c == 0x3000) return std::string(" ");
  if (c == 0x061C || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
      c == 0xFEFF)
    return std::nullopt;
  if (c == 0x3010) return std::string("[");
  if (c == 0x3011) return std::string("]");
  // Full-width forms sit at a fixed distance from ASCII: U+FF21 less 0xFEE0 is 0x41, the letter A.
  if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = uni::kReplacement;
  uni::append(out, c);
  return out;
}

namespace {

// fold over a whole text; invalid bytes become U+FFFD, and a stray dot-marker byte in the
// input is dropped so that it can never turn into a dot of its own.
std::string foldAll(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b != static_cast<unsigned char>(kDotMarker)) out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    const char32_t c = uni::decode(s, i);
    if (c == 0xA0 || c == 0x3000) {
      out.push_back(' ');
    } else if (c == 0x061C || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
               (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF) {
      // Skipping is enough here, since decode has already moved i past the character.
      continue;
    } else if (c == 0x3010) {
      out.push_back('[');
    } else if (c == 0x3011) {
      out.push_back(']');
    } else if (c >= 0xFF01 && c <= 0xFF5E) {
      // The difference lies between 0x21 and 0x7E, so it fits one byte; a full-width full stop
      // becomes a plain dot and later splits words like one.
      out.push_back(static_cast<char>(c - 0xFEE0));
    } else {
      uni::append(out, c);
    }
  }
  return out;
}


// Replaces each match of re in s; the rewrite refers to groups as \1, \2.
void replaceAll(std::string& s, const RE2& re, std::string_view rewrite) {
  RE2::GlobalReplace(&s, re, re2::StringPiece(rewrite.data(), rewrite.size()));
}

}  // namespace

// Takes off at most one site prefix. A match that would leave only white space is passed over, so
// a name that is nothing but a site stays whole.
std::string stripSite(std::string_view text) {
  const auto& p = patterns();
  for (const RE2* re : {&p.siteWWW, &p.siteBracket, &p.siteDash}) {
    std::string_view m;
    if (!find(*re, text, &m, 1)) continue;
    // The groups from find point into text, so pointer arithmetic gives the offset where the
    // prefix ends.
    const std::size_t end = static_cast<std::size_t>(m.data() - text.data()) + m.size();
    const std::string_view rest = text.substr(end);
    if (!trimSpace(rest).empty()) return std::string(rest);
  }
  return std::string(text);
}

std::string protectInitials(std::string_view text) {
  if (text.find('.') == std::string_view::npos) return std::string(text);
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const auto dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      break;
    }
    pieces.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
  std::string out;
  out.reserve(text.size() + 4);
  for (std::size_t i = 0; i < pieces.size();) {
    std::size_t j = i;
    while (j < pieces.size() && oneLetter(pieces[j])) ++j;
    // Two or more single letters in a row count as initials: "A.B.Cat" becomes A, marker, B,
    // marker, space, "Cat". A lone letter, as in "I.Robot", keeps its plain dot.
    if (j - i >= 2) {
      for (std::size_t k = i; k < j; ++k) {
        if (k > i) out.push_back(kDotMarker);
        out.append(pieces[k]);
      }
      out.push_back(kDotMarker);
      out.push_back(' ');
      i = j;
      continue;
    }
    out.append(pieces[i]);
    if (i + 1 < pieces.size()) out.push_back('.');
    ++i;
  }
  return out;
}

// The steps depend on their order: site names need their dots, and initials and channel counts
// must be marked before the remaining dots turn into spaces.
std::string normalize(std::string_view name) {
  const auto& p = patterns();
  std::string s = foldAll(name);
  s = stripSite(s);
  if (s.find('{') != std::string::npos) {
    replaceAll(s, p.braceID, " ");
    replaceAll(s, p.braceEd, " \\1 ");
  }
  // A slug: one lower-case word run glued by dashes.
  if (s.find_first_of(" ._") == std::string::npos) {
    std::size_t dashes = 0;
    for (char c : s) dashes += c == '-';
    // More than one dash is needed, so "spider-man" keeps its dash while "the-dark-knight" is
    // split. A capital anywhere also leaves the dashes alone.
    if (dashes > 1 && uni::lower(s) == s) {
      for (char& c : s)
        if (c == '-') c = ' ';
    }
  }
  if (s.find('[') != std::string::npos) replaceAll(s, p.brOpen, "\\1 [");
  if (s.find(']') != std::string::npos) replaceAll(s, p.brClose, "] \\1");
  if (s.find('(') != std::string::npos) replaceAll(s, p.yearParen, "\\1 (\\2)");
  // Turns "H.264" or "H 264" into the single word h264 that strongTags lists. It runs before
  // protectInitials, which could otherwise take the H into a run of initials.
  if (s.find("26") != std::string::npos) replaceAll(s, p.h26x, "h26\\1");
  s = protectInitials(s);
  // Marks the dot in a channel count such as 5.1, so that the loop below does not split it into
  // two words.
  if (s.find('.') != std::string::npos) replaceAll(s, p.audioCh, "\\1\x01\\2");
  for (char& c : s)
    if (c == '.' || c == '_') c = ' ';
  // Words joined by single spaces.
  std::string out;
  out.reserve(s.size());
  const std::string_view v(s);
  for (std::size_t i = 0; i < v.size();) {
    const std::size_t at = i;
    const auto b = static_cast<unsigned char>(v[i]);
    const char32_t c = b < 0x80 ? (++i, b) : uni::decode(v, i);
    if (uni::isSpace(c)) {
      // A space is added only after a word, so none can lead or double; the one that may trail is
      // popped after the loop.
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
      continue;
    }
    out.append(v.substr(at, i - at));
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace vimbrel::media
