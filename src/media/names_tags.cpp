// Release tags, years and edition phrases.
#include <atomic>
#include <ctime>

#include "media/names_internal.h"

namespace vimbrel::media {

namespace detail {

// Words that mark a release tag by themselves: scanTitle ends the title at the first one after the
// opening word. Entries are lower case because the lookup compares exactly. A bare "1080" is
// listed since the res pattern wants a p or an i after the digits.
const WordSet& strongTags() {
  static const WordSet s{
      "bluray", "blu-ray", "bdrip", "brrip", "bdremux", "bd25", "bd50", "bdmv", "remux", "webdl", "web-dl",
      "webrip", "web-rip", "hdtv", "pdtv", "dsr", "sdtv", "tvrip", "hdrip", "dvdrip", "dvd-rip", "dvdr", "dvd5",
      "dvd9", "dvdscr", "dvdscreener", "screener", "camrip", "hdcam", "hdts", "telesync", "telecine", "hdtc",
      "predvd", "x264", "x265", "h264", "h265", "avc", "hevc", "xvid", "divx", "vc1", "vc-1", "mpeg2", "av1",
      "vp9", "hi10p", "hi10", "10bit", "10-bit", "8bit", "12bit", "hdr10", "hdr10+", "hdr10plus", "hlg",
      "dolbyvision", "dovi", "atmos", "truehd", "dts", "dts-hd", "dtshd", "dtsx", "dts-x", "flac", "eac3", "ac3",
      "aac", "opus", "lpcm", "ddp", "dd+", "uhd", "fhd", "qhd", "4k", "2k", "8k", "1080"};
  return s;
}

// Words that may also belong to a title, so scanTitle cuts at one only when what follows supports
// it.
const WordSet& weakTags() {
  static const WordSet s{
      "cam", "ts", "tc", "hd", "sd", "web", "dvd", "bd", "br", "hdr", "dv", "proper", "repack", "rerip",
      "internal", "limited", "ws", "fs", "multi", "dual", "dub", "dubbed", "subbed", "subs", "sub", "nf", "amzn",
      "dsnp", "hmax", "atvp", "pcok", "hulu", "itunes", "ma", "dl", "rip", "audio", "hebsub", "hebsubs", "hebdub",
      "hebdubbed", "heb", "hebrew", "eng", "english", "ita", "italian", "fre", "french", "ger", "german", "spa",
      "spanish", "rus", "russian", "jpn", "japanese", "kor", "korean", "chi", "chinese", "ara", "arabic", "hin",
      "hindi", "swe", "nld", "dutch", "por", "portuguese", "tur", "turkish", "pol", "polish", "vff", "vf",
      "vostfr", "truefrench", "multisub", "multisubs", "vo", "complete", "uncensored", "nfofix", "readnfo",
      "real", "hc", "korsub", "engsub", "r5", "sdr", "dolby", "vision", "ac", "mkv", "avi", "hevc10", "ddpa",
      "hybrid", "remastered", "restored", "dubbing", "subtitles", "subtitled"};
  return s;
}

// The part of weakTags that needs stronger support: a following year or the end of the name is not
// enough, another tag must come next.
const WordSet& plainWeak() {
  static const WordSet s{"web",      "audio", "sub",  "subs",  "dub",   "real",  "internal",
                         "limited",  "complete", "dual", "multi", "vision", "dolby"};
  return s;
}

// Words are written without apostrophes, as weakPhrase skips those in the name. The longest match
// wins and, between equal lengths, the earlier entry, so the order of different lengths does not
// matter.
const std::vector<EditionPhrase>& editionPhrases() {
  static const std::vector<EditionPhrase> v{
      {{"directors", "cut"}, "Director's Cut"},
      {{"director", "cut"}, "Director's Cut"},
      {{"directors", "edition"}, "Director's Cut"},
      {{"extended", "cut"}, "Extended"},
      {{"extended", "edition"}, "Extended"},
      {{"extended", "version"}, "Extended"},
      {{"extended"}, "Extended"},
      {{"unrated", "cut"}, "Unrated"},
      {{"unrated", "version"}, "Unrated"},
      {{"unrated", "edition"}, "Unrated"},
      {{"unrated"}, "Unrated"},
      {{"uncut"}, "Uncut"},
      {{"theatrical", "cut"}, "Theatrical"},
      {{"theatrical", "version"}, "Theatrical"},
      {{"theatrical", "edition"}, "Theatrical"},
      {{"theatrical"}, "Theatrical"},
      {{"final", "cut"}, "Final Cut"},
      {{"special", "edition"}, "Special Edition"},
      {{"ultimate", "cut"}, "Ultimate Cut"},
      {{"ultimate", "edition"}, "Ultimate Edition"},
      {{"collectors", "edition"}, "Collector's Edition"},
      {{"anniversary", "edition"}, "Anniversary Edition"},
      {{"remastered"}, "Remastered"},
      {{"remaster"}, "Remastered"},
      {{"restored"}, "Restored"},
      {{"imax", "edition"}, "IMAX"},
      {{"imax"}, "IMAX"},
      {{"3d"}, "3D"},
      {{"hsbs"}, "3D"},
      {{"h-sbs"}, "3D"},
      {{"half-sbs"}, "3D"},
      {{"htab"}, "3D"},
      {{"half", "sbs"}, "3D"},
      {{"sbs"}, "3D"},
      {{"criterion", "collection"}, "Criterion"},
      {{"criterion"}, "Criterion"},
  };
  return v;
}

bool hasAsciiDigit(std::string_view s) {
  for (char c : s)
    if (c >= '0' && c <= '9') return true;
  return false;
}

namespace {

// Cheap first-byte tests in front of the anchored patterns: they keep the common word out
// of the regex engine without changing any answer.
bool resLike(std::string_view c) { return !c.empty() && c[0] >= '0' && c[0] <= '9'; }
// The cases are the first letters of the alternatives in the audio pattern. A codec added there
// under a new letter must be added here too, or it will not match.
bool audioLike(std::string_view c) {
  if (c.empty()) return false;
  switch (c[0]) {
    case 'd': case 'a': case 'e': case 't': case 'f': case 'o': case 'l': case 'm':
      return true;
    default:
      return false;
  }
}

bool resMatch(std::string_view c) { return resLike(c) && matches(patterns().res, c); }
// The pattern alone would accept a bare "dd"; it is refused here, while "dd5.1" still passes.
bool audioMatch(std::string_view c) { return audioLike(c) && c != "dd" && matches(patterns().audio, c); }

}  // namespace

bool strongCore(std::string_view raw, std::string_view core) {
  if (core.empty()) return false;
  if (strongTags().contains(core) || resMatch(core) || (resLike(core) && matches(patterns().chan, core)) ||
      audioMatch(core))
    return true;
  // Eight hex digits count as a checksum only when the raw token opens with a bracket, and at
  // least one decimal digit is required: "[1a2b3c4d]" passes, "[deadbeef]" does not.
  if (!raw.empty() && raw[0] == '[' && core.size() == 8 && matches(patterns().crc, core) && hasAsciiDigit(core))
    return true;
  // A group name may be glued on by a dash: "x264-abc" is judged by its head, x264. Only the first
  // dash is tried, and a head of one byte is ignored.
  const auto p = core.find('-');
  if (p != std::string_view::npos && p >= 2) {
    const auto head = core.substr(0, p);
    if (strongTags().contains(head) || resMatch(head) || audioMatch(head)) return true;
  }
  return false;
}

}  // namespace detail

using namespace detail;

// The highest year accepted is next year, so with the clock in 2024 the answer is 2025.
int maxYear() {
  // Looked up again at most once a minute, so a server running over New Year moves on.
  static std::atomic<std::int64_t> cached{0};  // (valid-until seconds << 16) | year
  const std::time_t now = std::time(nullptr);
  // Expiry and year share one atomic word, so no thread can see a mismatched pair and relaxed
  // order is enough. At worst several threads refresh it at once.
  const std::int64_t c = cached.load(std::memory_order_relaxed);
  if (c != 0 && static_cast<std::int64_t>(now) < (c >> 16)) return static_cast<int>(c & 0xFFFF) + 1;
  std::tm tm{};
  localtime_r(&now, &tm);
  const int year = tm.tm_year + 1900;
  cached.store((static_cast<std::int64_t>(now + 60) << 16) | (year & 0xFFFF), std::memory_order_relaxed);
  return year + 1;
}

std::optional<int> yearOf(std::string_view core) {
  if (core.size() != 4) return std::nullopt;
  for (char c : core)
    if (c < '0' || c > '9') return std::nullopt;
  const int y = (core[0] - '0') * 1000 + (core[1] - '0') * 100 + (core[2] - '0') * 10 + (core[3] - '0');
  // The range keeps resolutions out: 1080 is too low, and 2160 is too high while the clock is
  // before 2159.
  if (y < 1880 || y > maxYear()) return std::nullopt;
  return y;
}

bool strongTok(const Token& t) { return strongCore(t.raw, t.core); }

namespace {

// Compares without building a string: "director's" equals "directors". The final test refuses a
// core that is only the start of the word.
bool equalsWithoutApostrophes(std::string_view core, std::string_view word) {
  std::size_t j = 0;
  for (char c : core) {
    if (c == '\'') continue;
    if (j >= word.size() || word[j] != c) return false;
    ++j;
  }
  return j == word.size();
}

}  // namespace

Weak weakPhrase(const std::vector<Token>& tokens, std::size_t i) {
  Weak w;
  if (i >= tokens.size()) return w;
  std::size_t best = 0;
  const std::string* label = nullptr;
  for (const auto& ph : editionPhrases()) {
    const std::size_t k = ph.words.size();
    // Skips phrases no longer than the best so far and those that would run past the last token.
    // For "extended cut" the two-word entry therefore wins over "extended" alone.
    if (k <= best || i + k > tokens.size()) continue;
    bool ok = true;
    for (std::size_t m = 0; m < k && ok; ++m) ok = equalsWithoutApostrophes(tokens[i + m].core, ph.words[m]);
    if (ok) {
      best = k;
      label = &ph.label;
    }
  }
  // Edition phrases come before plain tags: "remastered" is in both lists and must come back with
  // its label, or scanTitle would lose the edition.
  if (label != nullptr) {
    w.n = static_cast<int>(best);
    w.label = *label;
    return w;
  }
  if (weakTags().contains(tokens[i].core)) w.n = 1;
  return w;
}

bool isTag(const std::vector<Token>& tokens, std::size_t i) {
  if (i >= tokens.size()) return false;
  return strongTok(tokens[i]) || weakPhrase(tokens, i).n > 0;
}

// Unlike isTag, this also accepts a year and the end of the tokens, both of which can rightly
// follow the last word of a title.
bool tagish(const std::vector<Token>& tokens, std::size_t i) {
  if (i >= tokens.size()) return true;
  return strongTok(tokens[i]) || yearOf(tokens[i].core).has_value() || weakPhrase(tokens, i).n > 0;
}

}  // namespace vimbrel::media
