/*
 * Ranks release names by the words they share with a video's file name, and checks codes, names
 * and bytes by fixed rules. Names are cut into lower-case tokens, each shared token adds points,
 * and the best name or the whole order is drawn from those scores. The check of the bytes expects
 * the extension in the lower-case dotted form that subtitleExtension returns.
 */
#include "server/online_subs/sub_rules.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <numeric>

#include "base/text.h"

namespace vimbrel::server {
namespace {

constexpr std::array<std::string_view, 10> kQualityTokens = {"uhd",   "web",   "720p",   "hdtv",   "1080p",
                                                             "2160p", "remux", "bluray", "dvdrip", "webrip"};

bool isTokenChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The runs of letters a to z and digits of the lower-cased text.
std::vector<std::string> tokens(std::string_view s) {
  const std::string lower = text::asciiLower(s);
  std::vector<std::string> out;
  std::string cur;
  for (char c : lower) {
    if (isTokenChar(c)) {
      cur.push_back(c);
    } else if (!cur.empty()) {
      out.push_back(std::move(cur));
      // A moved-from string has no specified value, so clear() makes sure the next token starts
      // empty.
      cur.clear();
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

}  // namespace

int matchScore(std::string_view release, std::string_view fileName) {
  const std::vector<std::string> rel = tokens(release);
  const std::vector<std::string> file = tokens(fileName);
  int score = 0;
  for (std::size_t i = 0; i < rel.size(); ++i) {
    if (std::find(file.begin(), file.end(), rel[i]) == file.end()) continue;
    // Release "Show.1080p.WEB-GRP" against "show.1080p.web-grp.mkv": show 1, 1080p and web 3 each,
    // grp 4 as the last token, 11 in all.
    score += i + 1 == rel.size() ? 4 : 1;
    if (std::find(kQualityTokens.begin(), kQualityTokens.end(), rel[i]) != kQualityTokens.end()) score += 2;
  }
  return score;
}

std::size_t bestMatch(const std::vector<std::string>& releases, std::string_view fileName) {
  std::size_t best = 0;
  int bestScore = -1;
  for (std::size_t i = 0; i < releases.size(); ++i) {
    const int s = matchScore(releases[i], fileName);
    // Strictly greater, so the earlier of two equal names stays.
    if (s > bestScore) {
      best = i;
      bestScore = s;
    }
  }
  return best;
}

std::vector<std::size_t> ranked(const std::vector<std::string>& releases, std::string_view fileName) {
  std::vector<int> scores;
  scores.reserve(releases.size());
  for (const std::string& r : releases) scores.push_back(matchScore(r, fileName));
  std::vector<std::size_t> order(releases.size());
  std::iota(order.begin(), order.end(), 0);
  // Scores 1, 7, 7 give the order 1, 2, 0; a plain sort could swap the equal pair.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return scores[a] > scores[b]; });
  return order;
}

bool isLanguageCode(std::string_view lang) {
  return (lang.size() == 2 || lang.size() == 3) &&
         std::all_of(lang.begin(), lang.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

std::string subtitleExtension(std::string_view name) {
  // A name under four characters is taken whole: the subtraction would wrap round and substr would
  // throw.
  const std::string lower = text::asciiLower(name.substr(name.size() >= 4 ? name.size() - 4 : 0));
  for (std::string_view ext : {".srt", ".vtt", ".ass", ".ssa"}) {
    if (lower == ext) return std::string(ext);
  }
  return {};
}

bool looksLikeSubtitle(std::string_view bytes, std::string_view extension) {
  std::string textBytes(bytes);
  if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
    // UTF-16 stores an ASCII character as its byte and a NUL, so without the NULs the patterns
    // below match in either byte order.
    std::erase(textBytes, '\0');
  } else if (bytes.find('\0') != std::string_view::npos) {
    return false;
  }
  static const RE2 timing(R"((?m)(^|\s)(\d+:)?\d{1,2}:\d{2}[,.]\d{1,3}[ \t]*-->[ \t]*(\d+:)?\d{1,2}:\d{2}[,.]\d{1,3})");
  static const RE2 dialogue(R"((?mi)^[ \t]*Dialogue[ \t]*:)");
  if (extension == ".srt" || extension == ".vtt") return RE2::PartialMatch(textBytes, timing);
  if (extension == ".ass" || extension == ".ssa") return RE2::PartialMatch(textBytes, dialogue);
  return false;
}

}  // namespace vimbrel::server
