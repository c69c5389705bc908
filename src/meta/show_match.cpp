// Which series-database entry a library series is. Remakes share names across
// countries ("The Office" of the UK and of the US), so a country named after the title
// narrows the search, and a premiere year far from the files' year sends the search on
// to the full list of hits. The choice of a film-database series for a series' extras
// and certification is here too.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/text.h"
#include "meta/match_internal.h"
#include "meta/store.h"

namespace vimbrel::meta {

namespace {

std::string embedQuery() { return net::formEncode({{"embed[]", "episodes"}, {"embed[]", "cast"}}); }

}  // namespace

CountryTag countryTag(std::string_view name) {
  const std::string_view trimmed = match::trimBlanks(name);
  CountryTag plain{std::string(trimmed), "", false};
  if (trimmed.ends_with(')')) {
    const std::size_t open = trimmed.rfind('(');
    if (open == std::string_view::npos || open == 0) return plain;
    const std::string tag = text::asciiUpper(match::trimBlanks(trimmed.substr(open + 1, trimmed.size() - open - 2)));
    const std::string_view code = match::tagCountry(tag);
    const std::string_view before = match::trimBlanks(trimmed.substr(0, open));
    if (code.empty() || before.empty()) return plain;
    return {std::string(before), std::string(code), true};
  }
  const auto f = text::splitBlanks(trimmed);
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

std::string showAddress(std::string_view base, std::int64_t id) {
  return strf("%s/shows/%d?%s", base, id, embedQuery());
}

std::int64_t pickListed(const std::vector<TvHit>& hits, std::string_view name, int year, std::string_view country) {
  std::int64_t taken = 0;
  bool takenExact = false;
  for (const auto& h : hits) {
    if (h.id <= 0) continue;
    int premiered = yearOf(h.premiered);
    if (year > 0) {
      if (premiered == 0 || std::abs(premiered - year) > 1) continue;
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
    const int fy = yearOf(r.first_air_date);
    const bool yearClose = year > 0 && fy > 0 && std::abs(fy - year) <= 1;
    bool same = false;
    bool exact = false;
    for (const std::string* n : {&r.name, &r.original_name}) {
      if (!sameTitle(title, year, *n, yearClose ? year : fy)) continue;
      same = true;
      if (!titleWords.empty() && match::joinedWords(*n) == titleWords) exact = true;
    }
    if (!same && !(foreign && yearClose)) continue;
    const bool yearOK = yearClose || year == 0 || fy == 0;
    if (!yearOK && !exact) continue;
    const Cand c{r.id, yearOK, exact, r.popularity};
    if (!best || (c.yearOK != best->yearOK ? c.yearOK : c.exa != best->exa ? c.exa : c.pop > best->pop)) best = c;
  }
  return best ? best->id : 0;
}

Result<std::int64_t> Store::listedShow(const std::string& name, int year, const std::string& country) const {
  std::vector<TvHit> hits;
  auto got = getJSON(bases.TVMaze + "/search/shows?" + net::formEncode({{"q", name}}), {}, hits);
  if (!got) {
    if (got.error().is(errNotFound())) return 0;
    return std::unexpected(got.error());
  }
  return pickListed(hits, name, year, country);
}

Result<Meta> Store::showSingle(const std::string& query, int year, const std::string& tmdbKey) const {
  auto show = getShow(bases.TVMaze + "/singlesearch/shows?" +
                      net::formEncode({{"q", query}, {"embed[]", "episodes"}, {"embed[]", "cast"}}));
  if (!show) return std::unexpected(show.error());
  const int premiered = yearOf(show->premiered);
  if (year > 0 && premiered > 0 && std::abs(premiered - year) > 1) {
    // The one best hit is another series of that name (a remake, an older original):
    // the full list may hold the one that premiered when the files say.
    auto id = listedShow(query, year, "");
    if (!id) return std::unexpected(id.error());
    if (*id != 0) {
      auto listed = getShow(showAddress(bases.TVMaze, *id));
      if (!listed) return std::unexpected(listed.error());
      show = std::move(listed);
    }
  }
  return buildShow(*show, year, tmdbKey);
}

Result<Meta> Store::showListed(const std::string& name, int year, const std::string& country,
                               const std::string& tmdbKey) const {
  auto id = listedShow(name, year, country);
  if (!id) return std::unexpected(id.error());
  if (*id == 0) return fail(errNotFound());
  auto show = getShow(showAddress(bases.TVMaze, *id));
  if (!show) return std::unexpected(show.error());
  return buildShow(*show, year, tmdbKey);
}

Result<Meta> Store::fetchShow(const std::string& name, int year, const std::string& tmdbKey) const {
  const CountryTag tag = countryTag(name);
  if (!tag.country.empty() && tag.explicitTag) {
    auto listed = showListed(tag.base, year, tag.country, tmdbKey);
    if (!listed && listed.error().is(errNotFound())) return showSingle(name, year, tmdbKey);
    return listed;
  }
  auto single = showSingle(name, year, tmdbKey);
  if (!tag.country.empty() && !single && single.error().is(errNotFound())) {
    // "The Office US" may be a series of that very name; only when none is, is "US" read
    // as the country of "The Office".
    auto listed = showListed(tag.base, year, tag.country, tmdbKey);
    if (listed || !listed.error().is(errNotFound())) return listed;
  }
  return single;
}

}  // namespace vimbrel::meta
