// Episode markers in a name and filling an item as an episode.
#include <fmt/format.h>

#include "media/names_internal.h"
#include "media/unicode.h"

namespace vimbrel::media {

using namespace detail;

namespace {

// Finds the episode marker in a name and turns it into an item's show, season and episode.
// findEpisode tries its patterns in a fixed order, and the first accepted hit becomes an EpMatch
// of numbers and byte positions; tailEpisodes stretches some hits over further episodes written
// behind them. fillEpisode reads the words before the marker as the show and falls back on the
// folders for what is lacking. It must get the same text that the match was found in, since the
// positions count bytes of that text.
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
// Setting bit 0x20 folds A-Z onto a-z. Bytes of a multi-byte character fall outside both ranges,
// whether char is signed or not.
bool isAsciiAlnum(char c) { return isAsciiDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

// Subtracts pointers, so `g` must be a view into `text`; a group that took no part in the match
// has no position.
std::size_t posOf(std::string_view text, std::string_view g) { return static_cast<std::size_t>(g.data() - text.data()); }
std::size_t endOf(std::string_view text, std::string_view g) { return posOf(text, g) + g.size(); }

// m.ep must be set before the call, as the run is counted from it. "S01E01E02" gives epEnd 2; a
// single episode gives 0.
void withRun(EpMatch& m, std::string_view text, std::string_view epGroup) {
  const EpisodeRun run = tailEpisodes(text, endOf(text, epGroup), m.ep);
  m.epEnd = run.last > m.ep ? run.last : 0;
  m.end = run.end;
}

bool anyYearToken(std::string_view text) {
  for (const auto& t : tokenize(text))
    if (yearOf(t.core)) return true;
  return false;
}

}  // namespace

// `pos` is the byte just after the first episode number. r.end moves only when a number is
// accepted, so a trailing "-" stays outside the marker. From "S01E01-E03" with ep 1, the "-" and
// "E" are stepped over, 3 is accepted and the end lands behind it.
EpisodeRun tailEpisodes(std::string_view text, std::size_t pos, int ep) {
  EpisodeRun r{ep, std::min(pos, text.size())};
  std::size_t at = r.end;
  const std::size_t n = text.size();
  for (int step = 0; step < 8; ++step) {
    std::size_t i = at;
    bool sep = false;
    if (i < n && (text[i] == '-' || text[i] == '+' || text[i] == '&')) {
      sep = true;
      ++i;
    }
    // After a separator the season may be written again: "1x01-1x02", "S01E01-S01E02".
    if (sep) {
      std::size_t j = i;
      const bool sForm = j < n && (text[j] == 's' || text[j] == 'S');
      if (sForm) ++j;
      const std::size_t digitsAt = j;
      while (j < n && isAsciiDigit(text[j]) && j - digitsAt < 3) ++j;
      const char mark = sForm ? 'e' : 'x';
      // i moves only when the whole season prefix is there, up to the "e" or "x" that the next
      // test expects. In "-02" it stays put, and 02 is read as an episode number.
      if (j > digitsAt && j + 1 < n && (text[j] == mark || text[j] == mark - 32) && isAsciiDigit(text[j + 1])) i = j;
    }
    if (i + 1 < n && (text[i] == 'e' || text[i] == 'E' || text[i] == 'x' || text[i] == 'X') && isAsciiDigit(text[i + 1])) {
      ++i;
    } else if (!sep) {
      break;
    }
    // Takes up to five digits, one more than allowed, so that a longer run is refused and not cut
    // to its first four.
    std::size_t d = i;
    while (d < n && isAsciiDigit(text[d]) && d - i <= 4) ++d;
    const std::size_t digits = d - i;
    if (digits == 0 || digits > 4) break;
    // A letter or digit straight behind the number refuses it, as in "-1080p"; only "e" with a
    // digit may follow, which the next round reads.
    if (d < n && isAsciiAlnum(text[d]) &&
        !((text[d] == 'e' || text[d] == 'E') && d + 1 < n && isAsciiDigit(text[d + 1])))
      break;
    const int v = digitsValue(text.substr(i, digits));
    // Numbers must rise, by at most 60 a step: after episode 1, "-05" is accepted but "-720" is
    // not.
    if (v <= r.last || v > r.last + 60) break;
    r.last = v;
    at = d;
    r.end = d;
  }
  return r;
}

std::optional<EpMatch> findEpisode(std::string_view text, bool grouped, bool inSeasonDir, int dirSeason) {
  // Every marker holds a number in ASCII digits: a text without one needs no pattern.
  if (text.find_first_of("0123456789") == std::string_view::npos) return std::nullopt;
  const auto& p = patterns();
  std::string_view g[4];
  EpMatch m;
  // The order of the tests decides: markers with their own season come before those that borrow it
  // from the folder, and a bare leading number comes last.
  if (find(p.sxe, text, g, 4)) {
    m.start = posOf(text, g[1]);
    m.season = digitsValue(g[2]);
    m.ep = digitsValue(g[3]);
    withRun(m, text, g[3]);
    return m;
  }
  if (find(p.seasEp, text, g, 4)) {
    m.start = posOf(text, g[1]);
    m.end = endOf(text, g[1]);
    m.season = digitsValue(g[2]);
    m.ep = digitsValue(g[3]);
    return m;
  }
  if (find(p.nxm, text, g, 4)) {
    m.start = posOf(text, g[1]);
    m.season = digitsValue(g[2]);
    m.ep = digitsValue(g[3]);
    withRun(m, text, g[3]);
    return m;
  }
  if (find(p.hebSE, text, g, 4)) {
    m.start = posOf(text, g[1]);
    m.end = endOf(text, g[1]);
    m.season = digitsValue(g[2]);
    m.ep = digitsValue(g[3]);
    return m;
  }
  for (const RE2* re : {&p.daily, &p.dailyD}) {
    if (!find(*re, text, g, 4)) continue;
    const std::size_t start = posOf(text, g[1]);
    // A date with no letter before it names no show, so it is passed over and the later patterns
    // still get their turn.
    if (!hasLetter(text.substr(0, start))) continue;
    const int y = digitsValue(g[1]), mo = digitsValue(g[2]), d = digitsValue(g[3]);
    m.start = start;
    m.end = endOf(text, g[3]);
    m.season = y;
    // 5 March gives 305, so the episodes of one year sort by date.
    m.ep = mo * 100 + d;
    m.aired = fmt::format("{:04d}-{:02d}-{:02d}", y, mo, d);
    return m;
  }
  for (const RE2* re : {&p.epWord, &p.epBare}) {
    // A number that reads as a year is not an episode; the next pattern is tried instead.
    if (!find(*re, text, g, 3) || yearOf(g[2])) continue;
    m.start = posOf(text, g[1]);
    m.ep = digitsValue(g[2]);
    m.seasonFromDir = true;
    withRun(m, text, g[2]);
    return m;
  }
  if (find(p.hebEp, text, g, 3)) {
    m.start = posOf(text, g[1]);
    m.end = endOf(text, g[1]);
    m.ep = digitsValue(g[2]);
    m.seasonFromDir = true;
    return m;
  }
  if (find(p.abs, text, g, 4)) {
    const bool version = g[3].data() != nullptr && !g[3].empty();
    // After a removed release group the number is taken as it is. Otherwise neither it nor any
    // word of the name may be a year, and a single digit needs a version behind it: "7" alone is
    // refused, "07" passes.
    if (grouped || (!yearOf(g[2]) && !anyYearToken(text) && (g[2].size() >= 2 || version))) {
      m.start = posOf(text, g[1]);
      m.end = endOf(text, g[2]);
      m.ep = digitsValue(g[2]);
      m.seasonFromDir = true;
      return m;
    }
  }
  if (inSeasonDir && dirSeason > 0 && find(p.see, text, g, 3)) {
    // Accepts a joined number only when its first part repeats the folder's season: in a season 2
    // folder, the parts 2 and 05 give episode 5.
    if (digitsValue(g[1]) == dirSeason && digitsValue(g[2]) > 0) {
      m.start = posOf(text, g[1]);
      m.end = endOf(text, g[2]);
      m.season = dirSeason;
      m.ep = digitsValue(g[2]);
      return m;
    }
  }
  if (inSeasonDir && find(p.leadNum, text, g, 2)) {
    m.start = posOf(text, g[1]);
    m.end = endOf(text, g[1]);
    m.ep = digitsValue(g[1]);
    m.seasonFromDir = true;
    return m;
  }
  return std::nullopt;
}

bool fillEpisode(Naming& n, std::string_view text, const EpMatch& m, const std::vector<std::string>& showDirs,
                 int dirSeason, bool inSeasonDir, bool fromDir) {
  const auto& p = patterns();
  // Clamping keeps start <= end <= size, so no substr below can throw.
  const std::size_t start = std::min(m.start, text.size());
  const std::size_t end = std::clamp(m.end, start, text.size());
  const std::string_view before = text.substr(0, start);
  auto prefix = tokenize(trimSpace(before));
  int prefixSeason = 0;
  bool prefixSeasonFound = false;
  // Looks for a season among the last words only when the marker has none. "Show Season 2 - 05"
  // loses its dash, then "Season 2", which leaves "Show" and season 2.
  if (m.seasonFromDir && prefix.size() > 1) {
    while (prefix.size() > 1 && (prefix.back().core == "-" || prefix.back().core == "\u2013")) prefix.pop_back();
    std::string_view g[2];
    if (find(p.seasonWord, prefix.back().core, g, 2)) {
      prefixSeason = digitsValue(g[1]);
      prefixSeasonFound = true;
      prefix.pop_back();
    } else if (prefix.size() >= 3 && prefix[prefix.size() - 2].core == "season") {
      if (auto v = smallNumber(prefix.back().core)) {
        prefixSeason = *v;
        prefixSeasonFound = true;
        prefix.resize(prefix.size() - 2);
      }
    }
  }
  const TitleScan sc = scanTitle(prefix);
  int year = sc.year;
  const std::string prefixTitle = finishSpan(std::span<const Token>(prefix).first(sc.end));
  // A prefix is refused as the show only when it has no letter or digit, or is both unusable and
  // generic.
  bool candidate = !prefix.empty() && hasLetterOrDigit(prefixTitle) &&
                   (usableTitle(prefixTitle) || !matches(p.genericTitle, uni::lower(prefixTitle)));
  const auto folderShow = showFromDirs(showDirs);
  // A short prefix that is no part of the folder's title gives way to that title, but only when
  // one of the folders is a release folder. The year read from the prefix is dropped with it.
  if (!fromDir && candidate && folderShow && sceneShort(prefixTitle) &&
      squash(folderShow->title).find(squash(prefixTitle)) == std::string::npos) {
    bool release = false;
    for (const auto& d : showDirs) release = release || folderFacts(d)->dir.release;
    if (release) {
      candidate = false;
      year = 0;
    }
  }
  std::string show;
  if (candidate) {
    show = prefixTitle;
  } else if (folderShow) {
    show = folderShow->title;
  } else {
    // Returns before any field of `n` is written.
    return false;
  }
  int season = m.season;
  if (m.seasonFromDir) {
    // The order is: season in the prefix, season folder (its 0 counts too), 1 without folders, the
    // nearest folder's own season, then 1. The empty test must precede front().
    if (prefixSeason > 0) {
      season = prefixSeason;
    } else if (inSeasonDir) {
      season = dirSeason;
    } else if (showDirs.empty()) {
      season = 1;
    } else {
      season = folderFacts(showDirs.front())->dir.season;
      if (season == 0) season = 1;
    }
  }
  n.Show = show;
  n.Year = year != 0 ? year : (folderShow ? folderShow->year : 0);
  n.Season = season;
  n.Episode = m.ep;
  n.EpisodeEnd = m.epEnd;
  n.Aired = m.aired;
  std::string_view marker = text.substr(start, end - start);
  while (!marker.empty() && marker.front() == ' ') marker.remove_prefix(1);
  while (!marker.empty() && marker.back() == ' ') marker.remove_suffix(1);
  // When the text before the marker does not give the show by itself, the title is built as show
  // plus marker. Otherwise the name is kept up to the marker's end, so "Show 2010 S01E02 Pilot"
  // becomes "Show 2010 S01E02", with its year.
  if (fromDir || prefixSeasonFound || trimSpace(before).empty() || show != prefixTitle) {
    n.Title = show;
    n.Title += ' ';
    n.Title.append(marker);
  } else {
    std::string_view t = trimSpace(text.substr(0, end));
    auto cut = [](char c) { return c == ' ' || c == '-' || c == '(' || c == '['; };
    while (!t.empty() && cut(t.front())) t.remove_prefix(1);
    while (!t.empty() && cut(t.back())) t.remove_suffix(1);
    n.Title.assign(t);
  }
  return true;
}

}  // namespace vimbrel::media
