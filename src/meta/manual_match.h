// The manual match: searching a database by a text of the user's, pinning the chosen
// entry to a title key, and removing the pin. A pinned record is never searched for
// again: the sync renews it only by its pinned id, through renewPin.
//
// Thread-safety: safe from any thread. The databases are asked with no lock held; the
// record is stored under the records store's lock; the lookup switch is asked with
// neither held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "json/json.h"
#include "meta/film_database.h"
#include "meta/lookup_rules.h"
#include "meta/matcher.h"
#include "meta/record_store.h"
#include "meta/series_database.h"
#include "meta/timing.h"

namespace vimbrel::meta {

// "lookups are switched off for this title": the lookup switch refused a key.
const Error& errNotAllowed();

// One entry of the manual match's search: a film-database id for a film, a
// series-database id for a series. The year, overview and poster are left out of the
// JSON when empty.
struct Candidate {
  std::int64_t id = 0;
  std::string title;
  int year = 0;
  std::string overview;
  std::string poster;  // the full address of a small picture
};
template <class F>
void fields(F& f, Candidate& c) {
  f("id", c.id);
  f("title", c.title);
  f.omitEmpty("year", c.year);
  f.omitEmpty("overview", c.overview);
  f.omitEmpty("poster", c.poster);
}
inline constexpr std::size_t maxCandidates = 12;

class ManualMatch {
 public:
  ManualMatch(RecordStore& records, const FilmDatabase& films, const SeriesDatabase& series, const Matcher& matcher,
              const LookupRules& rules, const Clock& clock);

  // Up to maxCandidates entries of the series database (show) or the film database for
  // a text of the user's, in the database's order. A film search needs a film-database key.
  Result<std::vector<Candidate>> search(bool show, const std::string& query, const std::string& tmdbKey) const;
  // A manual match: the record of the database's id, stored as pinned to it, and written.
  Result<void> pin(const std::string& key, bool show, std::int64_t id, const std::string& tmdbKey);
  // The sync's renewal of a pinned record: stored only while the record is still pinned to
  // that id (an unpin or another pin made meanwhile wins).
  Result<void> renewPin(const std::string& key, bool show, std::int64_t id, const std::string& tmdbKey);
  // Removes the key's record so that the next sync matches the title afresh; a failed
  // write of meta.json is logged, not reported.
  void unpin(const std::string& key);

 private:
  Result<void> pinTo(const std::string& key, bool show, std::int64_t id, const std::string& tmdbKey, bool renewing);

  RecordStore& records_;
  const FilmDatabase& films_;
  const SeriesDatabase& series_;
  const Matcher& matcher_;
  const LookupRules& rules_;
  const Clock& clock_;
};

}  // namespace vimbrel::meta
