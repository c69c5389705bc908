// Discovery's questions to the film database (discover.h). Each asks with the key it is
// handed and keeps nothing; the endpoints cache and shape what it answers.
#include <re2/re2.h>

#include <shared_mutex>

#include "base/format.h"
#include "meta/store.h"

namespace vimbrel::meta {

namespace {

constexpr std::size_t maxPicture = 8 * 1024 * 1024;
constexpr std::chrono::seconds pictureDeadline{20};
std::string language(const std::string& lang) { return lang == "he" ? "he-IL" : "en-US"; }

// What a search result and a title in detail read alike; a series has its own names for
// the title, the original title and the date.
void fill(Found& f, const TmdbTitle& t, bool film) {
  f.title = film ? t.title : t.name;
  f.orig = film ? t.original_title : t.original_name;
  if (f.title.empty()) f.title = f.orig;
  f.year = yearOf(film ? t.release_date : t.first_air_date);
  f.overview = t.overview;
  f.poster = imagePath(t.poster_path);
  f.backdrop = imagePath(t.backdrop_path);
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

Result<std::vector<Found>> Store::Discover(const std::string& query, const std::string& lang,
                                          const std::string& tmdbKey) const {
  if (tmdbKey.empty()) return fail("no TMDB key");
  const TmdbAuth auth = tmdbAuth(tmdbKey);
  const std::string q =
      tmdbQuery({{"query", query}, {"include_adult", "false"}, {"language", language(lang)}, {"page", "1"}}, auth);
  TmdbFounds page;
  if (auto got = getJSON(bases.TMDB + "/search/multi?" + q, auth.headers, page); !got) {
    return std::unexpected(got.error());
  }
  std::vector<Found> out;
  for (const TmdbFound& r : page.results) {
    if (r.adult || !validTitle(r.media_type, r.id)) continue;
    Found f;
    f.kind = r.media_type;
    f.id = r.id;
    fill(f, r, r.media_type == "movie");
    if (f.title.empty()) continue;
    out.push_back(std::move(f));
  }
  return out;
}

Result<Certification> Store::DiscoverCert(const std::string& kind, std::int64_t id,
                                          const std::string& tmdbKey) const {
  if (tmdbKey.empty()) return fail("no TMDB key");
  const TmdbAuth auth = tmdbAuth(tmdbKey);
  const std::string q = tmdbQuery({}, auth);
  if (kind == "tv") {
    TmdbRatings ratings;
    auto got = getJSON(strf("%s/tv/%d/content_ratings?%s", bases.TMDB, id, q), auth.headers, ratings);
    if (!got) return std::unexpected(got.error());
    return cert(ratings);
  }
  if (kind == "movie") {
    TmdbReleases releases;
    auto got = getJSON(strf("%s/movie/%d/release_dates?%s", bases.TMDB, id, q), auth.headers, releases);
    if (!got) return std::unexpected(got.error());
    return cert(releases);
  }
  return fail("unknown kind");
}

Result<FoundDetail> Store::detailIn(const std::string& kind, std::int64_t id, const std::string& lang,
                                    const std::string& tmdbKey) const {
  const bool film = kind == "movie";  // else "tv": the caller checked the kind
  const TmdbAuth auth = tmdbAuth(tmdbKey);
  const std::string q = tmdbQuery(
      {{"language", language(lang)}, {"append_to_response", film ? "release_dates,videos" : "content_ratings,external_ids,videos"}},
      auth);
  const std::string url = film ? strf("%s/movie/%d?%s", bases.TMDB, id, q) : strf("%s/tv/%d?%s", bases.TMDB, id, q);
  TmdbDetail d;
  if (auto got = getJSON(url, auth.headers, d); !got) return std::unexpected(got.error());
  if (d.adult) return fail(errNotFound());

  FoundDetail out;
  out.kind = kind;
  out.id = id;
  fill(out, d, film);
  out.released = film ? d.release_date : d.first_air_date;
  out.imdb = film ? d.imdb_id : d.external_imdb;
  const Certification c = film ? cert(d.release_dates) : cert(d.content_ratings);
  out.cert = c.label;
  out.age = c.age;
  out.genres = std::move(d.genres);
  out.trailer = trailer(d.videos);
  return out;
}

Result<FoundDetail> Store::DiscoverDetail(const std::string& kind, std::int64_t id, const std::string& lang,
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

Result<std::string> Store::FetchImage(const std::string& size, const std::string& path) const {
  if (!imageSize(size) || imagePath(path).empty()) return fail("not a picture of TMDB");
  net::Get g;
  g.url = bases.TMDBImage + "/" + size + path;
  g.userAgent = userAgent;
  g.deadline = pictureDeadline;
  g.maxBody = maxPicture;
  auto answer = client.get(g);
  if (!answer) return fail(withoutURL(answer.error()));
  if (answer->status != 200 || !answer->contentType.starts_with("image/")) {
    return fail(strf("picture: %s", answer->statusLine()));
  }
  // The callers keep a picture for good under a name of its own: a cut one would stand
  // for the whole picture from then on.
  if (answer->cut) return fail(strf("picture: longer than %d bytes", maxPicture));
  return std::move(answer->body);
}

void Store::Idents(const std::function<void(const std::string&, const Ident&)>& visit) const {
  std::shared_lock lock(mu);
  for (const auto& [key, m] : items) {
    if (m.missing) continue;
    Ident ident{m.title, m.year, 0, m.imdb};
    if (key.starts_with("movie:")) {
      ident.tmdb = m.tmdb;
      if (ident.tmdb == 0 && m.pinned != 0 && m.source == "tmdb") ident.tmdb = m.pinned;
    }
    visit(key, ident);
  }
}

}  // namespace vimbrel::meta
