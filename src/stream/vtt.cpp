#include "stream/vtt.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "base/text.h"
#include "media/charset.h"

namespace vimbrel::stream {

namespace {

using namespace std::string_view_literals;

// ---- stamps ----

// Reading stops at the first character that fits no field, as a scanf of "%d:%d:%f"
// does: each number may have blanks and a sign in front of it.
void skipBlanks(std::string_view s, std::size_t& i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
}

// Values beyond this are no time of any film; refusing them keeps the sums exact.
constexpr std::int64_t kMaxField = 1'000'000'000'000;

std::optional<std::int64_t> readInt(std::string_view s, std::size_t& i) {
  std::size_t at = i;
  skipBlanks(s, at);
  bool negative = false;
  if (at < s.size() && (s[at] == '+' || s[at] == '-')) negative = s[at++] == '-';
  const std::size_t digits = at;
  std::int64_t v = 0;
  while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
    v = v * 10 + (s[at++] - '0');
    if (v > kMaxField) return std::nullopt;
  }
  if (at == digits) return std::nullopt;
  i = at;
  return negative ? -v : v;
}

std::optional<double> readFloat(std::string_view s, std::size_t& i) {
  std::size_t at = i;
  skipBlanks(s, at);
  const std::size_t start = at;
  if (at < s.size() && (s[at] == '+' || s[at] == '-')) ++at;
  std::size_t digits = 0;
  while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at, ++digits;
  if (at < s.size() && s[at] == '.') {
    ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at, ++digits;
  }
  if (digits == 0) return std::nullopt;
  // An exponent counts only when digits follow it.
  if (at < s.size() && (s[at] == 'e' || s[at] == 'E')) {
    std::size_t e = at + 1;
    if (e < s.size() && (s[e] == '+' || s[e] == '-')) ++e;
    if (e < s.size() && s[e] >= '0' && s[e] <= '9') {
      while (e < s.size() && s[e] >= '0' && s[e] <= '9') ++e;
      at = e;
    }
  }
  std::string_view token = s.substr(start, at - start);
  bool negative = false;
  if (token.front() == '+' || token.front() == '-') {
    negative = token.front() == '-';
    token.remove_prefix(1);
  }
  double v = 0;
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
  if (ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
  i = at;
  return negative ? -v : v;
}

bool readColon(std::string_view s, std::size_t& i) {
  if (i < s.size() && s[i] == ':') {
    ++i;
    return true;
  }
  return false;
}

// ---- markup ----

// The text without every piece from `open` to the next `close`. Once no `close` follows,
// none follows any later `open` either, so each byte is looked at a bounded number of
// times.
std::string stripBetween(std::string_view s, std::string_view open, char close) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t at = s.find(open, i);
    if (at == std::string_view::npos) break;
    const std::size_t end = s.find(close, at + open.size());
    if (end == std::string_view::npos) break;
    out.append(s.substr(i, at - i));
    i = end + 1;
  }
  out.append(s.substr(std::min(i, s.size())));
  return out;
}

// Tags (italics, voices) and style overrides left over from other formats.
std::string stripMarkup(std::string_view line) {
  const std::string tagsGone = stripBetween(line, "<", '>');
  return stripBetween(tagsGone, "{\\", '}');
}

// ---- Hebrew ----

// A letter from U+05D0 (alef) to U+05EA (tav): D7 90 to D7 AA. 0xD7 only ever starts a
// sequence, so a byte match is a character match.
bool hebrewLine(std::string_view line) {
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    if (static_cast<unsigned char>(line[i]) == 0xD7) {
      const auto next = static_cast<unsigned char>(line[i + 1]);
      if (next >= 0x90 && next <= 0xAA) return true;
    }
  }
  return false;
}

// The length of the direction mark at the start of `s`, or 0: U+200E, U+200F,
// U+202A to U+202E, U+2066 to U+2069 and U+FEFF.
std::size_t markAt(std::string_view s) {
  if (s.size() < 3) return 0;
  const auto a = static_cast<unsigned char>(s[0]);
  const auto b = static_cast<unsigned char>(s[1]);
  const auto c = static_cast<unsigned char>(s[2]);
  if (a == 0xE2 && b == 0x80 && (c == 0x8E || c == 0x8F || (c >= 0xAA && c <= 0xAE))) return 3;
  if (a == 0xE2 && b == 0x81 && c >= 0xA6 && c <= 0xA9) return 3;
  if (a == 0xEF && b == 0xBB && c == 0xBF) return 3;
  return 0;
}

std::string withoutMarks(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (std::size_t i = 0; i < line.size();) {
    if (const std::size_t n = markAt(line.substr(i)); n > 0) {
      i += n;
      continue;
    }
    out.push_back(line[i++]);
  }
  return out;
}

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

// The length of the punctuation character at the start of `s`, or 0.
std::size_t punctuationAt(std::string_view s) {
  if (s.empty()) return 0;
  if (".,!?:;"sv.find(s.front()) != std::string_view::npos) return 1;
  return s.starts_with(kEllipsis) ? kEllipsis.size() : 0;
}

std::size_t leadingRun(std::string_view s) {
  std::size_t n = 0;
  while (const std::size_t k = punctuationAt(s.substr(n))) n += k;
  return n;
}

bool endsWithPunctuation(std::string_view s) {
  return (!s.empty() && ".,!?:;"sv.find(s.back()) != std::string_view::npos) || s.ends_with(kEllipsis);
}

// An opening ellipsis: dots and ellipses only, at least two bytes.
bool openingEllipsis(std::string_view run) {
  if (run.size() < 2) return false;
  for (std::size_t i = 0; i < run.size();) {
    if (run[i] == '.') {
      ++i;
    } else if (run.substr(i).starts_with(kEllipsis)) {
      i += kEllipsis.size();
    } else {
      return false;
    }
  }
  return true;
}

constexpr std::string_view kRightToLeftMark = "\xE2\x80\x8F";  // U+200F

// ---- UTF-16 ----

// The UTF-8 of UTF-16 text: with a byte-order mark, or starting with the header in
// either byte order. Nothing for any other text.
std::optional<std::string> fromUtf16(std::string_view text) {
  std::string_view codepage;
  if (text.starts_with("\xFF\xFE"sv) || text.starts_with("\xFE\xFF"sv)) {
    codepage = "";
  } else if (text.starts_with("W\0E\0B\0"sv)) {
    codepage = "UTF-16LE";
  } else if (text.starts_with("\0W\0E\0B"sv)) {
    codepage = "UTF-16BE";
  } else {
    return std::nullopt;
  }
  auto utf8 = media::toUTF8(text, codepage);
  if (!utf8) return std::nullopt;
  return std::move(*utf8);
}

// The cues of one block: its first timing line and the text lines after it.
void readBlock(std::string_view block, std::vector<Cue>& cues) {
  Cue cue;
  bool timed = false;
  std::size_t i = 0;
  while (i <= block.size()) {
    std::size_t end = block.find('\n', i);
    if (end == std::string_view::npos) end = block.size();
    const std::string_view line = block.substr(i, end - i);
    i = end + 1;
    if (!timed) {
      if (auto t = parseTiming(line)) {
        timed = true;
        cue.from = t->first;
        cue.to = t->second;
      }
      continue;
    }
    // Most lines carry no markup: they are copied once, trimmed.
    if (line.find('<') == std::string_view::npos && line.find("{\\"sv) == std::string_view::npos) {
      if (const std::string_view kept = text::trim(line, text::kWhiteSpace); !kept.empty()) cue.lines.emplace_back(kept);
      continue;
    }
    const std::string plain = stripMarkup(line);
    const std::string_view kept = text::trim(plain, text::kWhiteSpace);
    if (!kept.empty()) cue.lines.emplace_back(kept);
  }
  if (timed && !cue.lines.empty()) cues.push_back(std::move(cue));
}

}  // namespace

std::optional<double> parseStamp(std::string_view text) {
  double value = 0;
  std::size_t i = 0;
  auto h = readInt(text, i);
  bool hms = false;
  if (h && readColon(text, i)) {
    if (auto m = readInt(text, i); m && readColon(text, i)) {
      if (auto s = readFloat(text, i)) {
        value = static_cast<double>(*h) * 3600 + static_cast<double>(*m) * 60 + *s;
        hms = true;
      }
    }
  }
  if (!hms) {
    i = 0;
    auto m = readInt(text, i);
    if (!m || !readColon(text, i)) return std::nullopt;
    auto s = readFloat(text, i);
    if (!s) return std::nullopt;
    value = static_cast<double>(*m) * 60 + *s;
  }
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<std::pair<double, double>> parseTiming(std::string_view line) {
  const std::size_t arrow = line.find("-->");
  if (arrow == std::string_view::npos) return std::nullopt;
  const std::string_view before = text::trim(line.substr(0, arrow), text::kWhiteSpace);
  std::string_view after = text::trim(line.substr(arrow + 3), text::kWhiteSpace);
  // Cue settings (positions, alignment) follow the end after a blank.
  if (const std::size_t blank = after.find_first_of(text::kWhiteSpace); blank != std::string_view::npos) {
    after = after.substr(0, blank);
  }
  auto from = parseStamp(before);
  if (!from) return std::nullopt;
  auto to = parseStamp(after);
  if (!to) return std::nullopt;
  return std::pair{*from, *to};
}

std::string stamp(double seconds) {
  if (!(seconds > 0)) seconds = 0;  // NaN too
  seconds = std::min(seconds, kMaxStamp);
  const auto ms = static_cast<std::int64_t>(seconds * 1000 + 0.5);
  // "%02d:%02d:%02d.%03d", written by hand: every answer writes two per cue.
  char buf[32];
  char* p = buf;
  const std::int64_t hours = ms / 3'600'000;
  if (hours < 10) *p++ = '0';
  p = std::to_chars(p, buf + sizeof buf, hours).ptr;
  auto digits = [&p](int v, int width) {
    for (int d = width - 1; d >= 0; --d) {
      p[d] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    p += width;
  };
  *p++ = ':';
  digits(static_cast<int>(ms / 60'000 % 60), 2);
  *p++ = ':';
  digits(static_cast<int>(ms / 1000 % 60), 2);
  *p++ = '.';
  digits(static_cast<int>(ms % 1000), 3);
  return std::string(buf, p);
}

// Two passes over the whole file. The first cleans each Hebrew line and counts how many
// begin and how many end with punctuation: a file with more of the first is in visual
// order as a whole. The second moves a line's opening punctuation to its end (and a
// trailing dialogue dash to its front) unless it is meant where it is: in a file in
// logical order, an opening ellipsis, or punctuation on a line that also ends with some.
void fixHebrewPunctuation(std::vector<Cue>& cues) {
  std::size_t leading = 0;
  std::size_t trailing = 0;
  for (Cue& c : cues) {
    for (std::string& line : c.lines) {
      if (!hebrewLine(line)) continue;
      const std::string clean = withoutMarks(line);
      line = std::string(text::trim(clean, text::kWhiteSpace));
      if (leadingRun(line) > 0) ++leading;
      if (endsWithPunctuation(line)) ++trailing;
    }
  }
  const bool visualOrder = trailing < leading;
  for (Cue& c : cues) {
    for (std::string& line : c.lines) {
      if (!hebrewLine(line)) continue;
      std::string_view work = line;
      bool dash = false;
      if (work.ends_with('-') && !work.starts_with('-')) {
        dash = true;
        work.remove_suffix(1);
        if (!work.empty() && text::kWhiteSpace.find(work.back()) != std::string_view::npos) work.remove_suffix(1);
      }
      const std::size_t run = leadingRun(work);
      if (run == 0) continue;
      const std::string_view punctuation = work.substr(0, run);
      bool stays = false;
      if (!visualOrder) stays = openingEllipsis(punctuation) || endsWithPunctuation(work);
      if (stays) continue;
      std::string moved = dash ? "- " : "";
      moved.append(text::trim(work.substr(run), text::kWhiteSpace));
      moved.append(punctuation);
      line = std::move(moved);
    }
  }
}

void markRightToLeft(std::vector<Cue>& cues) {
  for (Cue& c : cues) {
    for (std::string& line : c.lines) {
      if (!hebrewLine(line)) continue;
      std::string marked;
      marked.reserve(line.size() + 2 * kRightToLeftMark.size());
      marked.append(kRightToLeftMark).append(line).append(kRightToLeftMark);
      line = std::move(marked);
    }
  }
}

std::string cleanVTT(std::string_view text, double offset) {
  if (!std::isfinite(offset)) offset = 0;
  const std::optional<std::string> utf8 = fromUtf16(text);
  if (utf8) text = *utf8;
  if (text.starts_with("\xEF\xBB\xBF"sv)) text.remove_prefix(3);

  // FFmpeg writes no carriage returns: the text is copied only when it has some.
  std::string plain;
  std::string_view all = text;
  if (text.find('\r') != std::string_view::npos) {
    plain.reserve(text.size());
    std::remove_copy(text.begin(), text.end(), std::back_inserter(plain), '\r');
    all = plain;
  }

  std::vector<Cue> cues;
  for (std::size_t i = 0; i <= all.size();) {
    std::size_t end = all.find("\n\n", i);
    if (end == std::string_view::npos) end = all.size();
    readBlock(text::trim(all.substr(i, end - i), "\n"), cues);
    i = end + 2;
  }

  fixHebrewPunctuation(cues);
  markRightToLeft(cues);

  std::string out = "WEBVTT\n";
  out.reserve(all.size() + 16);
  for (const Cue& c : cues) {
    if (!(c.to - offset > 0)) continue;
    out.append("\n").append(stamp(std::max(c.from - offset, 0.0))).append(" --> ").append(stamp(c.to - offset));
    out.push_back('\n');
    for (std::size_t k = 0; k < c.lines.size(); ++k) {
      if (k > 0) out.push_back('\n');
      out.append(c.lines[k]);
    }
    out.push_back('\n');
  }
  return out;
}

}  // namespace vimbrel::stream
