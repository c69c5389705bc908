// Cutting a normalised line into tokens, and release groups.
#include "media/names_internal.h"
#include "media/unicode.h"

namespace vimbrel::media {

using namespace detail;

namespace {

constexpr std::string_view kCoreCut = "[]{}<>(),;:!?*\"`~'";

std::string_view coreView(std::string_view raw) {
  const auto b = raw.find_first_not_of(kCoreCut);
  if (b == std::string_view::npos) return {};
  const auto e = raw.find_last_not_of(kCoreCut);
  return raw.substr(b, e - b + 1);
}

bool onlyBrackets(std::string_view s) { return s.find_first_not_of("[](){}") == std::string_view::npos; }

void splitInto(Token t, std::vector<Token>& out) {
  // Iterative: each round cuts one head off and goes on with the tail.
  for (;;) {
    if (t.raw.find('-') == std::string::npos || strongTok(t)) {
      out.push_back(std::move(t));
      return;
    }
    const std::string_view raw(t.raw);
    std::vector<std::size_t> starts;  // start of each piece after the first
    for (std::size_t i = 0; i < raw.size(); ++i)
      if (raw[i] == '-') starts.push_back(i + 1);
    std::size_t cut = std::string_view::npos;
    for (std::size_t j = 0; j < starts.size(); ++j) {
      const std::size_t b = starts[j];
      const std::size_t e = j + 1 < starts.size() ? starts[j + 1] - 1 : raw.size();
      const Token piece = mkToken(raw.substr(b, e - b));
      if (yearOf(piece.core)) {
        cut = b;
        break;
      }
      const std::string_view tail = raw.substr(b);
      const std::string tailCore = uni::lower(coreView(tail));
      if (strongCore(tail, tailCore)) {
        cut = b;
        break;
      }
    }
    if (cut == std::string_view::npos || onlyBrackets(raw.substr(0, cut - 1))) {
      out.push_back(std::move(t));
      return;
    }
    out.push_back(mkToken(raw.substr(0, cut - 1)));
    t = mkToken(raw.substr(cut));
  }
}

bool asciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool asciiDigit(char c) { return c >= '0' && c <= '9'; }

std::size_t digitRun(std::string_view s, std::size_t at) {
  std::size_t e = at;
  while (e < s.size() && asciiDigit(s[e])) ++e;
  return e - at;
}

// The end of the episode number that starts at `at`: two or three digits, or the first
// two of a longer run that a resolution follows ("01" of "01720p"); 0 for none.
std::size_t episodeEnd(std::string_view s, std::size_t at) {
  const std::size_t n = digitRun(s, at);
  if (n == 2 || n == 3) return at + n;
  const std::size_t after = at + n;
  if ((n == 5 || n == 6) && after < s.size() && (s[after] == 'p' || s[after] == 'P' || s[after] == 'i')) return at + 2;
  return 0;
}

// The end of an episode marker in its full form, "S01E01" (with more "E02" glued on),
// starting at `at`, or 0 when none starts there. Only the full form is taken: a
// shorter one turns up in random names too often.
std::size_t markerEnd(std::string_view s, std::size_t at) {
  if (at >= s.size() || (s[at] != 's' && s[at] != 'S')) return 0;
  const std::size_t season = digitRun(s, at + 1);
  const std::size_t e = at + 1 + season;
  if (season != 2 || e >= s.size() || (s[e] != 'e' && s[e] != 'E')) return 0;
  std::size_t end = episodeEnd(s, e + 1);
  if (end == 0) return 0;
  while (end + 1 < s.size() && (s[end] == 'e' || s[end] == 'E')) {
    const std::size_t more = episodeEnd(s, end + 1);
    if (more == 0) break;
    end = more;
  }
  return end;
}

// Whether what follows a year begins with a release word ("BluRay1080p", "720p",
// "Extended"), or nothing follows: a year inside a random name is followed by more
// random letters.
bool releaseRest(std::string_view rest) {
  if (rest.empty()) return true;
  const std::string l = uni::lower(rest);
  const std::string_view v(l);
  const std::size_t digits = digitRun(v, 0);
  if ((digits == 3 || digits == 4) && digits < v.size() && (v[digits] == 'p' || v[digits] == 'i')) return true;
  auto starts = [&](std::string_view word) { return word.size() >= 2 && v.starts_with(word); };
  for (const auto& t : strongTags())
    if (starts(t)) return true;
  for (const auto& t : weakTags())
    if (t.size() >= 4 && starts(t)) return true;
  for (const auto& e : editionPhrases())
    if (e.words.front().size() >= 4 && starts(e.words.front())) return true;
  return false;
}

}  // namespace

namespace detail {

std::optional<Unglued> unglue(std::string_view stem) {
  for (char c : stem)
    if (!asciiLetter(c) && !asciiDigit(c)) return std::nullopt;
  std::size_t letters = 0;
  while (letters < stem.size() && asciiLetter(stem[letters])) ++letters;
  // A title of hex letters only is more likely a hash than a word.
  auto wordLike = [](std::string_view t) {
    if (t.size() < 2) return false;
    for (char c : t)
      if ((c | 0x20) > 'f') return true;
    return false;
  };
  if (letters >= 3) {
    const std::size_t at = letters - 1;  // the marker's "S" ends the letters
    const std::string_view title = stem.substr(0, at);
    if (const std::size_t end = markerEnd(stem, at); end != 0 && wordLike(title))
      return Unglued{std::string(title), std::string(stem.substr(at, end - at)), std::string(stem.substr(end)), 0};
  }
  const std::string_view title = stem.substr(0, letters);
  if (digitRun(stem, letters) == 4 && wordLike(title) && releaseRest(stem.substr(letters + 4))) {
    if (auto y = yearOf(stem.substr(letters, 4)))
      return Unglued{std::string(title), std::string(stem.substr(letters, 4)), std::string(stem.substr(letters + 4)),
                     *y};
  }
  return std::nullopt;
}

std::string capitalWords(std::string_view title) {
  std::string out;
  out.reserve(title.size() * 2);
  for (std::size_t i = 0; i < title.size(); ++i) {
    if (i > 0 && title[i - 1] >= 'a' && title[i - 1] <= 'z' && title[i] >= 'A' && title[i] <= 'Z') out.push_back(' ');
    out.push_back(title[i]);
  }
  return out;
}

}  // namespace detail

Token mkToken(std::string_view word) {
  Token t;
  t.raw.assign(word);
  for (char& c : t.raw)
    if (c == kDotMarker) c = '.';
  t.core = uni::lower(coreView(t.raw));
  return t;
}

std::vector<Token> splitGlued(const Token& t) {
  std::vector<Token> out;
  splitInto(t, out);
  return out;
}

std::vector<Token> tokenize(std::string_view line) {
  std::vector<Token> out;
  std::size_t i = 0;
  while (i < line.size()) {
    // Words end at white space; the line normally holds single spaces only, but any text is
    // accepted.
    std::size_t at = i;
    std::size_t wordEnd = std::string_view::npos;
    std::size_t next = i;
    while (next < line.size()) {
      const std::size_t here = next;
      const auto b = static_cast<unsigned char>(line[next]);
      const char32_t c = b < 0x80 ? (++next, b) : uni::decode(line, next);
      if (uni::isSpace(c)) {
        wordEnd = here;
        break;
      }
    }
    if (wordEnd == std::string_view::npos) wordEnd = line.size();
    if (wordEnd > at) splitInto(mkToken(line.substr(at, wordEnd - at)), out);
    i = next;
  }
  return out;
}

namespace detail {

std::string joinRawSpan(std::span<const Token> tokens) {
  std::size_t n = 0;
  for (const auto& t : tokens) n += t.raw.size() + 1;
  std::string out;
  out.reserve(n);
  for (const auto& t : tokens) {
    if (!out.empty() || &t != tokens.data()) out.push_back(' ');
    out.append(t.raw);
  }
  return out;
}

}  // namespace detail

std::string joinRaw(const std::vector<Token>& tokens) { return joinRawSpan(tokens); }

Stripped stripGroup(std::vector<Token> tokens) {
  Stripped s;
  std::size_t from = 0;  // tokens before this index are dropped groups
  while (tokens.size() - from > 1 && !tokens[from].raw.empty() && tokens[from].raw[0] == '[') {
    std::size_t close = std::string::npos;
    for (std::size_t i = from; i < tokens.size(); ++i) {
      if (tokens[i].raw.find(']') != std::string::npos) {
        close = i;
        break;
      }
    }
    if (close == std::string::npos || close + 1 >= tokens.size()) break;
    if (yearOf(tokens[from].core)) break;
    bool titleWord = false;
    for (std::size_t i = close + 1; i < tokens.size(); ++i) {
      const bool strong = strongTok(tokens[i]);
      if (strong && i > close + 1) break;
      if (!strong && !yearOf(tokens[i].core) && hasLetter(tokens[i].core)) {
        titleWord = true;
        break;
      }
    }
    if (!titleWord) break;
    from = close + 1;
    s.grouped = true;
  }
  if (from > 0) tokens.erase(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(from));
  s.tokens = std::move(tokens);
  return s;
}

}  // namespace vimbrel::media
