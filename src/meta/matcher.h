// Title matching against the databases: which film-database film a library film is (a
// plain search by title and year, then a deep search of a few more queries), which
// series-database series a library series is (its best hit, or the list of hits narrowed
// by a country or a year), and the records they give. The rules it follows are the plain
// functions of match_rules.h; the requests are the clients'.
//
// Thread-safety: every member is const and safe from any thread; nothing is locked (the
// folder-name reader is copied from the lookup rules).
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "meta/film_database.h"
#include "meta/lookup_rules.h"
#include "meta/match_rules.h"
#include "meta/record.h"
#include "meta/series_database.h"

namespace vimbrel::meta {

class Matcher {
 public:
  Matcher(const FilmDatabase& films, const SeriesDatabase& series, const LookupRules& rules);

  // --- films -----------------------------------------------------------------------------
  // The record of the film a library title is: the plain search, and the deep one when
  // `extended` and the plain one found nothing. errNotFound when no hit fits.
  Result<Meta> film(const std::string& tmdbKey, bool extended, const Ask& ask) const;
  // The deep search alone: at most maxExtraRequests more queries, none sent twice.
  Result<Meta> deepFilm(const std::string& tmdbKey, const Ask& ask) const;
  // The plain search: the first hit of the title and year that fits.
  Result<Meta> filmByTitle(const std::string& title, int year, const std::string& tmdbKey) const;

  // --- series ----------------------------------------------------------------------------
  // The record of the series a library series name is (a country named after it narrows
  // the search). The film database's extras are added with a key.
  Result<Meta> show(const std::string& name, int year, const std::string& tmdbKey) const;
  Result<Meta> showSingle(const std::string& query, int year, const std::string& tmdbKey) const;
  Result<Meta> showListed(const std::string& name, int year, const std::string& country,
                          const std::string& tmdbKey) const;
  // The id of the listed series that fits, 0 when none does.
  Result<std::int64_t> listedShow(const std::string& name, int year, const std::string& country) const;
  // The record of a series answer: the series database's side, and with a key the film
  // database's extras (a premiere year unknown to the series database is `yearHint`).
  Meta seriesRecord(const TvShow& show, int yearHint, const std::string& tmdbKey) const;
  // The record of the series at an address of the series database, or of its id.
  Result<Meta> seriesAt(const std::string& url, const std::string& tmdbKey) const;
  Result<Meta> seriesOf(std::int64_t id, const std::string& tmdbKey) const;

 private:
  const FilmDatabase& films_;
  const SeriesDatabase& series_;
  const LookupRules& rules_;
};

}  // namespace vimbrel::meta
