// The manual match (manual_match.h).
#include "meta/manual_match.h"

#include <algorithm>
#include <utility>

#include "log/log.h"
#include "meta/text.h"

namespace vimbrel::meta {

namespace {

// The candidates' pictures go to the user's page as they are: a film-database path must
// stay a picture path of its image server (picturePath), and a series picture an address
// of the web.
bool webAddress(std::string_view a) {
  if (!a.starts_with("https://") && !a.starts_with("http://")) return false;
  return std::none_of(a.begin(), a.end(), [](unsigned char c) { return c <= ' ' || c == 0x7f; });
}

}  // namespace

const Error& errNotAllowed() {
  static const Error e("lookups are switched off for this title");
  return e;
}

ManualMatch::ManualMatch(RecordStore& records, const FilmDatabase& films, const SeriesDatabase& series,
                         const Matcher& matcher, const LookupRules& rules, const Clock& clock)
    : records_(records), films_(films), series_(series), matcher_(matcher), rules_(rules), clock_(clock) {}

Result<std::vector<Candidate>> ManualMatch::search(bool show, const std::string& query,
                                                   const std::string& tmdbKey) const {
  std::vector<Candidate> out;
  if (show) {
    auto entries = series_.searchForMatch(query);
    if (!entries) return std::unexpected(entries.error());
    for (TvFound& e : *entries) {
      if (out.size() == maxCandidates) break;
      Candidate c{e.show.id, std::move(e.show.name), yearOf(e.show.premiered), plain(e.show.summary), {}};
      if (webAddress(e.show.image.medium)) c.poster = std::move(e.show.image.medium);
      out.push_back(std::move(c));
    }
    return out;
  }
  if (tmdbKey.empty()) return fail("films are looked up at TMDB, which needs a key");
  auto found = films_.searchForMatch(query, tmdbKey);
  if (!found) return std::unexpected(found.error());
  for (TmdbFoundFilm& f : found->results) {
    if (out.size() == maxCandidates) break;
    Candidate c{f.id, std::move(f.title), yearOf(f.releaseDate), std::move(f.overview), {}};
    if (picturePath(f.posterPath)) c.poster = films_.pictureAddress("w185", f.posterPath);
    out.push_back(std::move(c));
  }
  return out;
}

Result<void> ManualMatch::pin(const std::string& key, bool show, std::int64_t id, const std::string& tmdbKey) {
  return pinTo(key, show, id, tmdbKey, false);
}

Result<void> ManualMatch::renewPin(const std::string& key, bool show, std::int64_t id, const std::string& tmdbKey) {
  return pinTo(key, show, id, tmdbKey, true);
}

Result<void> ManualMatch::pinTo(const std::string& key, bool show, std::int64_t id, const std::string& tmdbKey,
                                bool renewing) {
  if (!rules_.gate.lookupAllowed(key)) return fail(errNotAllowed());
  // Fetched with no lock held; a failure changes nothing.
  Result<Meta> got = show ? matcher_.seriesOf(id, tmdbKey) : films_.film(id, tmdbKey);
  if (!got) return std::unexpected(got.error());
  Meta m = std::move(*got);
  m.fetched = clock_.now();
  m.v = metaVersion;
  m.pinned = id;
  m.tmdbTried = !show;
  bool stored = true;
  records_.change([&](Records& items) {
    if (renewing) {
      // The owner may have unpinned the title, or pinned it to another id, while the
      // database was asked: that choice is newer than this renewal and stays.
      auto it = items.find(key);
      if (it == items.end() || it->second.pinned != id) {
        stored = false;
        return;
      }
    }
    items.insert_or_assign(key, std::move(m));
  });
  if (!stored) return {};
  // On a failed write the record stays in memory: the next write that works keeps it.
  return records_.save();
}

void ManualMatch::unpin(const std::string& key) {
  bool erased = false;
  records_.change([&](Records& items) { erased = items.erase(key) != 0; });
  if (!erased) return;
  if (auto written = records_.save(); !written) log::logf("save metadata: %v", written.error());
}

}  // namespace vimbrel::meta
