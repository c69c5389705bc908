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

}  // namespace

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
