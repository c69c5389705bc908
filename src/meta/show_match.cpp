// Which series-database hit a library series is. Remakes share names across countries
// ("The Office" of the UK and of the US), so a country named after the title narrows the
// search (match_rules.h; the searches themselves are the matcher's). The choice of a
// film-database series for a series' extras and certification is here too.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"
#include "meta/match_internal.h"
#include "meta/match_rules.h"
#include "meta/text.h"

namespace vimbrel::meta {

// Splits a country off the end of a name, in brackets (explicitTag true) or as a bare last word
// (false). Without a known country the trimmed name comes back whole, with an empty country.
CountryTag countryTag(std::string_view name) {
  const std::string_view trimmed = match::trimBlanks(name);
  CountryTag plain{std::string(trimmed), "", false};
  if (trimmed.ends_with(')')) {
    const std::size_t open = trimmed.rfind('(');
    // A bracket at position 0 leaves no title before it, so the name stays whole.
    if (open == std::string_view::npos || open == 0) return plain;
    // The length leaves out both brackets: "The Office (US)" has 15 characters with "(" at 11, so
    // 15 - 11 - 2 = 2 characters, "US".
    const std::string tag = text::asciiUpper(match::trimBlanks(trimmed.substr(open + 1, trimmed.size() - open - 2)));
    const std::string_view code = match::tagCountry(tag);
    const std::string_view before = match::trimBlanks(trimmed.substr(0, open));
    // An unknown tag ends the search here: the brackets stay in the title and the last word is not
    // tried.
    if (code.empty() || before.empty()) return plain;
    return {std::string(before), std::string(code), true};
  }
  const auto f = text::splitBlanks(trimmed);
  // Two words at least, so that a title of one word is not used up as a country.
  if (f.size() >= 2) {
    if (const std::string_view code = match::lastWordCountry(f.back()); !code.empty()) {
      std::string base;
      for (std::size_t i = 0; i + 1 < f.size(); ++i) {
        if (!base.empty()) base.push_back(' ');
        base += f[i];
      }
      return {std::move(base), std::string(code), false};
    }
  }
  return plain;
}

// Takes the first hit that fits, unless a later one has exactly the words of the name; the first
// such hit then stays.
std::int64_t pickListed(const std::vector<TvHit>& hits, std::string_view name, int year, std::string_view country) {
  std::int64_t taken = 0;
  bool takenExact = false;
  for (const auto& h : hits) {
    if (h.id <= 0) continue;
    int premiered = yearOf(h.premiered);
    if (year > 0) {
      if (premiered == 0 || std::abs(premiered - year) > 1) continue;
      // A hit one year off counts as the same year in sameTitle: asked for 2005, a premiere in
      // 2004 is compared as 2005.
      premiered = year;
    }
    if (!sameTitle(name, year, h.name, premiered)) continue;
    if (!country.empty() && h.country != country) continue;
    const bool exact = sameWords(name, h.name);
    if (taken == 0 || (exact && !takenExact)) {
      taken = h.id;
      takenExact = exact;
    }
  }
  return taken;
}

// Ranks the fitting results by year, then exact name, then popularity; on a full tie the earlier
// result stays.
std::int64_t pickShow(std::string_view title, int year, const std::vector<TmdbShow>& results) {
  struct Cand {
    std::int64_t id = 0;
    bool yearOK = false;
    bool exa = false;
    double pop = 0;
  };
  std::optional<Cand> best;
  const std::string titleWords = match::joinedWords(title);
  const bool foreign = otherScript(title);
  for (const auto& r : results) {
    if (r.id <= 0) continue;
    const int fy = yearOf(r.firstAirDate);
    const bool yearClose = year > 0 && fy > 0 && std::abs(fy - year) <= 1;
    bool same = false;
    bool exact = false;
    for (const std::string* n : {&r.name, &r.originalName}) {
      if (!sameTitle(title, year, *n, yearClose ? year : fy)) continue;
      same = true;
      // Without the empty check, two titles that both join to nothing would count as exact.
      if (!titleWords.empty() && match::joinedWords(*n) == titleWords) exact = true;
    }
    // A title in another script may match neither name, so a close, known year is enough for it.
    if (!same && !(foreign && yearClose)) continue;
    const bool yearOK = yearClose || year == 0 || fy == 0;
    // With both years known and more than one apart, only an exact name keeps the result, and it
    // ranks below any whose year fits.
    if (!yearOK && !exact) continue;
    const Cand c{r.id, yearOK, exact, r.popularity};
    if (!best || (c.yearOK != best->yearOK ? c.yearOK : c.exa != best->exa ? c.exa : c.pop > best->pop)) best = c;
  }
  return best ? best->id : 0;
}

}  // namespace vimbrel::meta
