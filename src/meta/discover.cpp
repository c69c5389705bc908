// Discovery's questions to the film database (discover.h). Each asks with the key it is
// handed and keeps nothing; the endpoints cache and shape what it answers.
#include "meta/discover.h"

#include <re2/re2.h>

#include "meta/film_database.h"
#include "meta/text.h"

namespace vimbrel::meta {

namespace {

// What a search result and a title in detail read alike; a series has its own names for
// the title, the original title and the date.
void fill(Found& f, const TmdbTitle& t, bool film) {
  f.title = film ? t.title : t.name;
  f.orig = film ? t.originalTitle : t.originalName;
  if (f.title.empty()) f.title = f.orig;
  f.year = yearOf(film ? t.releaseDate : t.firstAirDate);
  f.overview = t.overview;
  f.poster = imagePath(t.posterPath);
  f.backdrop = imagePath(t.backdropPath);
  f.pop = t.popularity;
}

}  // namespace

bool validTitle(std::string_view kind, std::int64_t id) {
  return (kind == "movie" || kind == "tv") && id >= 1 && id <= kMaxTitleID;
}

bool imageSize(std::string_view size) {
  for (std::string_view s : imageSizes) {
    if (s == size) return true;
  }
  return false;
}

std::string imagePath(std::string_view path) {
  static const re2::RE2 imageRe("^/[A-Za-z0-9_-]{4,64}\\.(jpg|png)$");
  return re2::RE2::FullMatch(path, imageRe) ? std::string(path) : std::string();
}

Result<std::vector<Found>> Discovery::search(const std::string& query, const std::string& lang,
                                             const std::string& tmdbKey) const {
  if (tmdbKey.empty()) return fail("no TMDB key");
  auto page = films_.searchAll(query, lang, tmdbKey);
  if (!page) return std::unexpected(page.error());
  std::vector<Found> out;
  for (const TmdbFound& r : page->results) {
    if (r.adult || !validTitle(r.mediaType, r.id)) continue;
    Found f;
    f.kind = r.mediaType;
    f.id = r.id;
    fill(f, r, r.mediaType == "movie");
    if (f.title.empty()) continue;
    out.push_back(std::move(f));
  }
  return out;
}

Result<Certification> Discovery::cert(const std::string& kind, std::int64_t id, const std::string& tmdbKey) const {
  if (tmdbKey.empty()) return fail("no TMDB key");
  if (kind == "tv") {
    auto ratings = films_.contentRatings(id, tmdbKey);
    if (!ratings) return std::unexpected(ratings.error());
    return meta::cert(*ratings);
  }
  if (kind == "movie") {
    auto releases = films_.releaseDates(id, tmdbKey);
    if (!releases) return std::unexpected(releases.error());
    return meta::cert(*releases);
  }
  return fail("unknown kind");
}

Result<FoundDetail> Discovery::detailIn(const std::string& kind, std::int64_t id, const std::string& lang,
                                        const std::string& tmdbKey) const {
  const bool film = kind == "movie";  // else "tv": the caller checked the kind
  auto got = films_.detail(kind, id, lang, tmdbKey);
  if (!got) return std::unexpected(got.error());
  TmdbDetail& d = *got;
  if (d.adult) return fail(errNotFound());

  FoundDetail out;
  out.kind = kind;
  out.id = id;
  fill(out, d, film);
  out.released = film ? d.releaseDate : d.firstAirDate;
  out.imdb = film ? d.imdbId : d.externalIds.imdbId;
  const Certification c = film ? meta::cert(d.releaseDates) : meta::cert(d.contentRatings);
  out.cert = c.label;
  out.age = c.age;
  for (Named& g : d.genres) out.genres.push_back(std::move(g.name));
  out.trailer = trailer(d.videos.results);
  return out;
}

Result<FoundDetail> Discovery::detail(const std::string& kind, std::int64_t id, const std::string& lang,
                                      const std::string& tmdbKey) const {
  if (tmdbKey.empty()) return fail("no TMDB key");
  if (!validTitle(kind, id)) return fail("unknown title");
  auto detail = detailIn(kind, id, "en", tmdbKey);
  if (!detail) return detail;
  detail->titleEn = detail->title;
  if (lang != "he") return detail;
  // The Hebrew texts only where the database has them; a Hebrew answer that fails leaves
  // the English detail as it is.
  if (auto he = detailIn(kind, id, "he", tmdbKey)) {
    if (!he->title.empty()) detail->title = std::move(he->title);
    if (!he->overview.empty()) detail->overview = std::move(he->overview);
    if (!he->genres.empty()) detail->genres = std::move(he->genres);
  }
  return detail;
}

Result<std::string> Discovery::picture(const std::string& size, const std::string& path) const {
  return films_.picture(size, path);
}

}  // namespace vimbrel::meta
