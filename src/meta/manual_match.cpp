// The manual match: searching a database by a text of the user's, pinning the chosen
// entry to a title key, and removing the pin. A pinned record is never searched for
// again: the sync renews it only by its pinned id, through Pin.
#include <algorithm>
#include <cctype>
#include <mutex>

#include "log/log.h"
#include "meta/store.h"

namespace vimbrel::meta {

namespace {

// The answers' shapes as the search reads them ("/search/shows" of the series database,
// "/search/movie" of the film database): only what a candidate shows.
struct ShowImage {
  std::string medium;
};
void fromJson(json::Reader& r, ShowImage& v) { r.field("medium", v.medium); }

struct FoundShow {
  std::int64_t id = 0;
  std::string name;
  std::string premiered;
  std::string summary;
  ShowImage image;
};
void fromJson(json::Reader& r, FoundShow& v) {
  r.field("id", v.id);
  r.field("name", v.name);
  r.field("premiered", v.premiered);
  r.field("summary", v.summary);
  r.field("image", v.image);
}

struct ShowEntry {
  FoundShow show;
};
void fromJson(json::Reader& r, ShowEntry& v) { r.field("show", v.show); }

struct FoundFilm {
  std::int64_t id = 0;
  std::string title;
  std::string release_date;
  std::string overview;
  std::string poster_path;
};
void fromJson(json::Reader& r, FoundFilm& v) {
  r.field("id", v.id);
  r.field("title", v.title);
  r.field("release_date", v.release_date);
  r.field("overview", v.overview);
  r.field("poster_path", v.poster_path);
}

struct FoundFilms {
  std::vector<FoundFilm> results;
};
void fromJson(json::Reader& r, FoundFilms& v) { r.field("results", v.results); }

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

void toJson(json::Writer& w, const Candidate& c) {
  w.beginObject();
  w.field("id", c.id);
  w.field("title", c.title);
  w.fieldOmitEmpty("year", c.year);
  w.fieldOmitEmpty("overview", c.overview);
  w.fieldOmitEmpty("poster", c.poster);
  w.endObject();
}

Result<std::vector<Candidate>> Store::Search(bool show, const std::string& query, const std::string& tmdbKey) const {
  std::vector<Candidate> out;
  if (show) {
    std::vector<ShowEntry> entries;
    auto got = getJSON(bases.TVMaze + "/search/shows?" + net::formEncode({{"q", query}}), {}, entries);
    if (!got) return std::unexpected(got.error());
    for (ShowEntry& e : entries) {
      if (out.size() == maxCandidates) break;
      Candidate c{e.show.id, std::move(e.show.name), yearOf(e.show.premiered), plain(e.show.summary), {}};
      if (webAddress(e.show.image.medium)) c.poster = std::move(e.show.image.medium);
      out.push_back(std::move(c));
    }
    return out;
  }
  if (tmdbKey.empty()) return fail("films are looked up at TMDB, which needs a key");
  const TmdbAuth auth = tmdbAuth(tmdbKey);
  std::vector<std::pair<std::string, std::string>> values{{"query", query}};
  values.insert(values.end(), auth.query.begin(), auth.query.end());
  FoundFilms found;
  auto got = getJSON(bases.TMDB + "/search/movie?" + net::formEncode(std::move(values)), auth.headers, found);
  if (!got) return std::unexpected(got.error());
  for (FoundFilm& f : found.results) {
    if (out.size() == maxCandidates) break;
    Candidate c{f.id, std::move(f.title), yearOf(f.release_date), std::move(f.overview), {}};
    if (picturePath(f.poster_path)) c.poster = bases.TMDBImage + "/w185" + f.poster_path;
    out.push_back(std::move(c));
  }
  return out;
}

Result<void> Store::Pin(const std::string& key, bool show, std::int64_t id, const std::string& tmdbKey) {
  return pinTo(key, show, id, tmdbKey, false);
}

Result<void> Store::renewPin(const std::string& key, bool show, std::int64_t id, const std::string& tmdbKey) {
  return pinTo(key, show, id, tmdbKey, true);
}

Result<void> Store::pinTo(const std::string& key, bool show, std::int64_t id, const std::string& tmdbKey,
                          bool renewing) {
  if (AllowedFunc allow = allowedFunc(); allow && !allow(key)) return fail(errNotAllowed());
  // Fetched with no lock held; a failure changes nothing.
  Result<Meta> got = show ? showFrom(showAddress(bases.TVMaze, id), tmdbKey) : movieByID(id, tmdbKey);
  if (!got) return std::unexpected(got.error());
  Meta m = std::move(*got);
  m.fetched = now();
  m.v = metaVersion;
  m.pinned = id;
  m.tmdbTried = !show;
  {
    std::unique_lock lock(mu);
    if (renewing) {
      // The owner may have unpinned the title, or pinned it to another id, while the
      // database was asked: that choice is newer than this renewal and stays.
      auto it = items.find(key);
      if (it == items.end() || it->second.pinned != id) return {};
    }
    items.insert_or_assign(key, std::move(m));
  }
  // On a failed write the record stays in memory: the next write that works keeps it.
  return writeItems();
}

void Store::Unpin(const std::string& key) {
  {
    std::unique_lock lock(mu);
    if (items.erase(key) == 0) return;
  }
  if (auto written = writeItems(); !written) log::logf("save metadata: %v", written.error());
}

}  // namespace vimbrel::meta
