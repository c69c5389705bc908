// Which film-database hit a library film is, and the queries of the deep search that
// follows a plain search finding nothing: built from the title, its year, its folder's
// name and the parts of a bilingual name (match_rules.h; the searches themselves are the
// matcher's).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/text.h"
#include "meta/match_internal.h"
#include "meta/match_rules.h"
#include "meta/text.h"

namespace vimbrel::meta {

namespace {

bool titleSame(const TmdbHit& h, std::string_view title) {
  return sameWords(h.title, title) || sameWords(h.originalTitle, title);
}

// Splits at every " - ".
std::vector<std::string> splitDashes(const std::string& s) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = s.find(" - ", from);
    if (at == std::string::npos) {
      out.push_back(s.substr(from));
      return out;
    }
    out.push_back(s.substr(from, at - from));
    from = at + 3;
  }
}

}  // namespace

namespace match {

std::int64_t standardPick(std::string_view title, int year, const std::vector<TmdbHit>& hits) {
  for (const auto& h : hits)
    if (h.id > 0 && movieHitOK(title, year, h)) return h.id;
  return 0;
}

std::int64_t exactPick(std::string_view title, int year, int gap, const std::vector<TmdbHit>& hits) {
  std::int64_t best = 0;
  int bestDistance = 0;
  for (const auto& h : hits) {
    if (h.id <= 0 || !titleSame(h, title)) continue;
    int distance = 0;
    if (year > 0 && gap >= 0) {
      const int ry = yearOf(h.releaseDate);
      if (ry == 0 || std::abs(ry - year) > gap) continue;
      distance = std::abs(ry - year);
    }
    if (best == 0 || distance < bestDistance) {
      best = h.id;
      bestDistance = distance;
    }
  }
  return best;
}

std::int64_t partPick(std::string_view part, int year, const std::vector<TmdbHit>& hits) {
  if (otherScript(part)) {
    if (year <= 0) return 0;
    for (const auto& h : hits)
      if (h.id > 0 && yearOf(h.releaseDate) == year) return h.id;
    return 0;
  }
  const bool longPart = words(part).size() >= 2;
  for (const auto& h : hits) {
    if (h.id <= 0 || !titleSame(h, part)) continue;
    const int ry = yearOf(h.releaseDate);
    if (year > 0 ? (ry > 0 && std::abs(ry - year) <= 1) : longPart) return h.id;
  }
  return 0;
}

}  // namespace match

bool movieHitOK(std::string_view title, int year, const TmdbHit& hit) {
  const int ry = yearOf(hit.releaseDate);
  if (sameTitle(title, year, hit.title, ry) || sameTitle(title, year, hit.originalTitle, ry)) return true;
  // A title in another script rarely shares words with the database's title; its year
  // is then the best clue there is.
  return otherScript(title) && year > 0 && ry == year;
}

std::vector<std::string> splitParts(std::string_view title) {
  // Each parenthesised stretch becomes a part and a " - " in the text. The stretch
  // replaced never holds a bracket, so the walk goes on after it: one pass, however many
  // brackets a name has.
  std::string text;
  std::vector<std::string> pieces;
  std::size_t from = 0;
  for (;;) {
    const std::size_t open = title.find('(', from);
    if (open == std::string_view::npos) break;
    const std::size_t close = title.find(')', open + 1);
    if (close == std::string_view::npos) break;
    pieces.emplace_back(title.substr(open + 1, close - open - 1));
    text.append(title.substr(from, open - from)).append(" - ");
    from = close + 1;
  }
  text.append(title.substr(from));

  // En and em dashes between blanks separate parts as " - " does.
  std::string dashed;
  dashed.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string_view rest(text.data() + i, text.size() - i);
    if ((rest.starts_with("\u2013") || rest.starts_with("\u2014")) && i > 0 && text[i - 1] == ' ' &&
        i + 3 < text.size() && text[i + 3] == ' ') {
      dashed += " - ";
      i += 2;
      continue;
    }
    dashed.push_back(text[i]);
  }
  for (auto& p : splitDashes(dashed)) pieces.push_back(std::move(p));

  std::vector<std::string> kept;
  for (const auto& p : pieces) {
    const std::string piece(match::trimBlanks(p));
    if (words(piece).empty()) continue;
    if (std::find(kept.begin(), kept.end(), piece) != kept.end()) continue;
    if (sameWords(piece, title)) continue;
    kept.push_back(piece);
  }
  std::vector<std::string> latin;
  std::vector<std::string> other;
  for (auto& p : kept) (otherScript(p) ? other : latin).push_back(std::move(p));
  for (auto& p : other) latin.push_back(std::move(p));
  return latin;
}

std::vector<Step> filmSteps(const Ask& ask, const FolderTitles& folders) {
  std::vector<Step> steps;
  const std::string title = ask.title;
  const int year = ask.year;

  // The year read from the name may be wrong (a film a few years off), or may be part of
  // the title itself ("Blade Runner 2049").
  if (year > 0 && !otherScript(title)) {
    steps.push_back({title, 0, [title, year](const std::vector<TmdbHit>& h) {
                       return match::exactPick(title, year, maxYearGap, h);
                     }});
    std::string withYear = strf("%s %d", title, year);
    steps.push_back({withYear, 0, [withYear](const std::vector<TmdbHit>& h) {
                       return match::exactPick(withYear, 0, -1, h);
                     }});
  }

  if (!ask.folder.empty()) {
    const FolderTitleResult f = folders.folderTitle(ask.folder);
    if (f.ok && !f.title.empty()) {
      const int y = f.year != 0 ? f.year : year;
      if (!sameWords(f.title, title) || y != year) {
        std::string t = f.title;
        steps.push_back({t, y, [t, y](const std::vector<TmdbHit>& h) { return match::standardPick(t, y, h); }});
      }
    }
  }

  for (auto& p : splitParts(title)) {
    std::string part = p;
    steps.push_back({std::move(p), year,
                     [part, year](const std::vector<TmdbHit>& h) { return match::partPick(part, year, h); }});
  }

  const auto f = text::splitBlanks(title);
  if (f.size() >= 2 && match::isJunk(text::asciiLower(text::trim(f.back(), ".,;:-_()[]")))) {
    std::string q;
    for (std::size_t i = 0; i + 1 < f.size(); ++i) {
      if (!q.empty()) q.push_back(' ');
      q += f[i];
    }
    steps.push_back({q, year, [q, year](const std::vector<TmdbHit>& h) { return match::standardPick(q, year, h); }});
  }
  return steps;
}

}  // namespace vimbrel::meta
