// Title matching against the databases (matcher.h).
#include "meta/matcher.h"

#include <cstdlib>
#include <set>
#include <utility>

#include "meta/match_internal.h"
#include "meta/text.h"

namespace vimbrel::meta {

Matcher::Matcher(const FilmDatabase& films, const SeriesDatabase& series, const LookupRules& rules)
    : films_(films), series_(series), rules_(rules) {}

// The first hit that fits decides: if fetching its record fails, that error is returned and later
// hits are not tried.
Result<Meta> Matcher::filmByTitle(const std::string& title, int year, const std::string& tmdbKey) const {
  auto hits = films_.searchFilms(title, year, tmdbKey);
  if (!hits) return std::unexpected(hits.error());
  for (const TmdbHit& h : *hits) {
    if (movieHitOK(title, year, h)) return films_.film(h.id, tmdbKey);
  }
  return fail(errNotFound());
}

Result<Meta> Matcher::film(const std::string& tmdbKey, bool extended, const Ask& ask) const {
  auto plainSearch = filmByTitle(ask.title, ask.year, tmdbKey);
  // Only "not found" leads to the deep search; after any other error the database could not
  // answer, and more queries would not help.
  if (!plainSearch && extended && plainSearch.error().is(errNotFound())) return deepFilm(tmdbKey, ask);
  return plainSearch;
}

Result<Meta> Matcher::deepFilm(const std::string& tmdbKey, const Ask& ask) const {
  // Starts with the plain search's query, which film() has already sent. Texts differing only in
  // case count as one query, but the same text with another year is a new one.
  std::set<std::pair<std::string, int>> asked{{match::lowerText(ask.title), ask.year}};
  int made = 0;
  for (const Step& step : filmSteps(ask, rules_.folders)) {
    if (made >= maxExtraRequests) break;
    // Repeats are skipped before the count goes up, so they use none of the allowance: of six
    // steps with one repeat, four are still sent and the last is dropped.
    if (!asked.emplace(match::lowerText(step.query), step.year).second) continue;
    ++made;
    auto hits = films_.searchFilms(step.query, step.year, tmdbKey);
    if (!hits) {
      // Anything but "not found" means the database cannot answer now: asking it more
      // would only pile up failures.
      if (hits.error().is(errNotFound())) continue;
      return std::unexpected(hits.error());
    }
    // Steps run in order and the first one whose pick gives an id ends the search, so an earlier
    // step outranks a later one.
    if (const std::int64_t id = step.pick(*hits); id != 0) return films_.film(id, tmdbKey);
  }
  return fail(errNotFound());
}

Meta Matcher::seriesRecord(const TvShow& show, int yearHint, const std::string& tmdbKey) const {
  Meta m = series_.record(show);
  if (!tmdbKey.empty()) films_.addSeriesExtras(m, yearHint, tmdbKey);
  return m;
}

Result<Meta> Matcher::seriesAt(const std::string& url, const std::string& tmdbKey) const {
  auto show = series_.show(url);
  if (!show) return std::unexpected(show.error());
  // No library year is at hand here, so the year hint is 0.
  return seriesRecord(*show, 0, tmdbKey);
}

Result<Meta> Matcher::seriesOf(std::int64_t id, const std::string& tmdbKey) const {
  return seriesAt(series_.address(id), tmdbKey);
}

// "Not found" becomes a successful 0, the same answer as a list in which nothing fits; other
// errors stay errors.
Result<std::int64_t> Matcher::listedShow(const std::string& name, int year, const std::string& country) const {
  auto hits = series_.hits(name);
  if (!hits) {
    if (hits.error().is(errNotFound())) return 0;
    return std::unexpected(hits.error());
  }
  return pickListed(*hits, name, year, country);
}

Result<Meta> Matcher::showSingle(const std::string& query, int year, const std::string& tmdbKey) const {
  auto show = series_.bestHit(query);
  if (!show) return std::unexpected(show.error());
  const int premiered = yearOf(show->premiered);
  // The years are compared only when both are known, and one year of difference is accepted: for
  // files of 2005 a premiere in 2004 stands, while one in 2001 sends the search to the full list.
  // If nothing there fits, the best hit is kept.
  if (year > 0 && premiered > 0 && std::abs(premiered - year) > 1) {
    // The one best hit is another series of that name (a remake, an older original):
    // the full list may hold the one that premiered when the files say.
    auto id = listedShow(query, year, "");
    if (!id) return std::unexpected(id.error());
    if (*id != 0) {
      auto listed = series_.showByID(*id);
      if (!listed) return std::unexpected(listed.error());
      show = std::move(listed);
    }
  }
  return seriesRecord(*show, year, tmdbKey);
}

Result<Meta> Matcher::showListed(const std::string& name, int year, const std::string& country,
                                 const std::string& tmdbKey) const {
  auto id = listedShow(name, year, country);
  if (!id) return std::unexpected(id.error());
  if (*id == 0) return fail(errNotFound());
  auto show = series_.showByID(*id);
  if (!show) return std::unexpected(show.error());
  return seriesRecord(*show, year, tmdbKey);
}

Result<Meta> Matcher::show(const std::string& name, int year, const std::string& tmdbKey) const {
  const CountryTag tag = countryTag(name);
  // An explicit tag is trusted first: the base name is searched with its country, and the whole
  // name is tried only when that finds nothing.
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
    // A second "not found" falls through to the first answer. Any other error is returned in its
    // place, so the caller does not take the title for unknown when the list could not be asked.
    if (listed || !listed.error().is(errNotFound())) return listed;
  }
  return single;
}

}  // namespace vimbrel::meta
