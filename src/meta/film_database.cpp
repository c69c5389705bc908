// The film database's client (film_database.h).
#include "meta/film_database.h"

#include <algorithm>
#include <cctype>

#include "base/format.h"
#include "base/text.h"
#include "meta/discover.h"
#include "meta/match_rules.h"
#include "meta/text.h"

namespace vimbrel::meta {

namespace {

// Lists of a record taken from an answer are kept to a size a page can show; an answer
// may carry any number of entries.
constexpr std::size_t maxGenres = 20;
constexpr std::size_t maxDirectors = 20;

// Only the exact code "he" selects Hebrew; anything else, an empty string included, asks in
// American English.
std::string language(const std::string& lang) { return lang == "he" ? "he-IL" : "en-US"; }

// One path segment with everything but unreserved characters escaped.
std::string segment(std::string_view s) { return text::percentEncode(s, text::PercentForm::component); }

}  // namespace

std::string tmdbQuery(std::vector<std::pair<std::string, std::string>> values, const TmdbAuth& auth) {
  values.insert(values.end(), auth.query.begin(), auth.query.end());
  return net::formEncode(std::move(values));
}

// At most one of the two lists gets an entry, so a caller passes both on without asking which form
// the key has. An empty key leaves both empty, and the request then goes out with no credentials.
TmdbAuth tmdbAuth(const std::string& key) {
  TmdbAuth a;
  if (key.empty()) return a;
  if (key.size() >= 3 && key.starts_with("eyJ")) {
    a.headers.emplace_back("Authorization", "Bearer " + key);
  } else {
    a.query.emplace_back("api_key", key);
  }
  return a;
}

// A film-database picture path as its image server names them ("/abc123.jpg"): anything
// else would make the address point somewhere other than a picture of that server.
bool picturePath(std::string_view p) {
  // At least one character must follow the slash, so an empty path is refused here and callers
  // need no check of their own for a missing picture.
  if (p.size() < 2 || p.size() > 200 || p[0] != '/') return false;
  if (p.find("..") != std::string_view::npos) return false;
  // The parameter is an unsigned char because std::isalnum is undefined for negative values, which
  // a plain char can hold for bytes above 127. Characters such as '?', '#', '%' and ':' fail the
  // test.
  return std::all_of(p.begin(), p.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-'; });
}

// Takes the highest vote average among the pictures marked "en". The comparison is strict, so the
// earlier of two equals stays: with votes 5.1, 6.0 and 6.0 the second picture wins.
std::string best(const std::vector<TmdbImage>& pictures, bool pngOnly) {
  const TmdbImage* chosen = nullptr;
  for (const TmdbImage& p : pictures) {
    if (p.language != "en") continue;
    if (pngOnly && !text::asciiLower(p.filePath).ends_with(".png")) continue;
    if (chosen == nullptr || p.voteAverage > chosen->voteAverage) chosen = &p;
  }
  return chosen ? chosen->filePath : std::string();
}

// Scores each video: 3 for an official trailer, 2 for another trailer, 1 for a teaser, 0 for the
// rest, including videos of another site or without a key.
std::string trailer(const std::vector<TmdbVideo>& videos) {
  const TmdbVideo* chosen = nullptr;
  int top = 0;
  for (const TmdbVideo& v : videos) {
    int score = 0;
    if (v.site == "YouTube" && !v.key.empty()) {
      if (v.type == "Trailer") {
        score = v.official ? 3 : 2;
      } else if (v.type == "Teaser") {
        score = 1;
      }
    }
    // Since top starts at 0, a video scoring 0 is never chosen, and of equal scores the first
    // listed stays.
    if (score > top) {
      top = score;
      chosen = &v;
    }
  }
  return chosen ? chosen->key : std::string();
}

// The request sender and the clock are kept as references, so both must outlive this object; the
// two base addresses are its own strings.
FilmDatabase::FilmDatabase(const Requests& requests, std::string api, std::string images, const Clock& clock)
    : requests_(requests), api_(std::move(api)), images_(std::move(images)), clock_(clock) {}

// Adds a slash before the size but none before the path, which must bring its own: "w185" and
// "/abc.jpg" become images_ + "/w185/abc.jpg".
std::string FilmDatabase::pictureAddress(std::string_view size, std::string_view path) const {
  std::string out = images_;
  out += '/';
  out += size;
  out += path;
  return out;
}

// When nothing suits, best() returns "", which picturePath refuses, so that field keeps the value
// it had. Only the logo is limited to PNG.
void FilmDatabase::artwork(Meta& m, const std::vector<TmdbImage>& backdrops,
                           const std::vector<TmdbImage>& logos) const {
  std::string card = best(backdrops, false);
  if (picturePath(card)) m.card = requests_.download(pictureAddress("w780", card));
  std::string logo = best(logos, true);
  if (picturePath(logo)) m.logo = requests_.download(pictureAddress("w500", logo));
}

// One request brings the details, videos, credits, images and release dates together through
// append_to_response. The pictures are then downloaded one after another before the record is
// returned.
Result<Meta> FilmDatabase::film(std::int64_t id, const std::string& key) const {
  TmdbAuth auth = tmdbAuth(key);
  std::string url = strf(
      "%s/movie/%d?%s", api_, id,
      tmdbQuery({{"append_to_response", "videos,credits,images,release_dates"}, {"include_image_language", "en,null"}},
                auth));
  TmdbMovie mv;
  // An error leaves here, before any picture has been downloaded.
  if (auto got = requests_.getJSON(url, auth.headers, mv); !got) return std::unexpected(got.error());

  Meta m;
  m.title = mv.title;
  m.overview = mv.overview;
  m.released = mv.releaseDate;
  m.year = yearOf(mv.releaseDate);
  m.rating = mv.voteAverage;
  m.source = "tmdb";
  m.imdb = mv.imdbId;
  m.tmdb = id;
  Certification c = cert(mv.releaseDates);
  m.cert = c.label;
  m.age = c.age;
  // Stamped whatever cert() found, so the record also tells when a certification was last looked
  // for.
  m.certAt = clock_.now();
  // The names are moved out of the answer, so mv.genres must not be read after this loop.
  for (Named& g : mv.genres) {
    if (m.genres.size() == maxGenres) break;
    m.genres.push_back(std::move(g.name));
  }
  if (picturePath(mv.posterPath)) m.poster = requests_.download(pictureAddress("w780", mv.posterPath));
  if (picturePath(mv.backdropPath)) m.backdrop = requests_.download(pictureAddress("w1280", mv.backdropPath));
  m.trailer = trailer(mv.videos.results);
  artwork(m, mv.images.backdrops, mv.images.logos);
  m.collection = mv.collection.name;
  // Directors can stand anywhere in the crew list, so the whole list is walked and the limit sits
  // in the condition.
  for (const TmdbCrew& c : mv.credits.crew) {
    if (c.job == "Director" && m.directors.size() < maxDirectors) m.directors.push_back(c.name);
  }
  for (const TmdbCast& c : mv.credits.cast) {
    // Checked before the download, so no photo is fetched for a person beyond the limit. The cast
    // keeps the answer's order.
    if (m.cast.size() == static_cast<std::size_t>(maxCast)) break;
    Person p{c.name, c.character, {}};
    // A person without a usable photo path is still listed, with the photo left empty.
    if (picturePath(c.profilePath)) p.photo = requests_.download(pictureAddress("w185", c.profilePath));
    m.cast.push_back(std::move(p));
  }
  return m;
}

Result<std::vector<TmdbHit>> FilmDatabase::searchFilms(const std::string& query, int year,
                                                       const std::string& key) const {
  const TmdbAuth auth = tmdbAuth(key);
  std::vector<std::pair<std::string, std::string>> values{{"query", query}};
  // A year of 0 or below is left out, and the search then covers every year.
  if (year > 0) values.emplace_back("year", std::to_string(year));
  values.insert(values.end(), auth.query.begin(), auth.query.end());
  TmdbHits hits;
  auto got = requests_.getJSON(api_ + "/search/movie?" + net::formEncode(std::move(values)), auth.headers, hits);
  if (!got) return std::unexpected(got.error());
  // The explicit move is needed: a member of a local is not moved implicitly on return, so the
  // list would be copied.
  return std::move(hits.results);
}

// Searches for the series by title, then fetches the chosen one in a second request. Nothing is
// reported to the caller: a failure of either request returns with the record untouched, certAt
// included.
void FilmDatabase::addSeriesExtras(Meta& m, int yearHint, const std::string& key) const {
  TmdbAuth auth = tmdbAuth(key);
  TmdbShows found;
  if (!requests_.getJSON(api_ + "/search/tv?" + tmdbQuery({{"query", m.title}}, auth), auth.headers, found)) return;
  // The record's own year comes first; the hint counts only when that is 0. With m.year 0 and a
  // hint of 2011, 2011 is used.
  std::int64_t id = pickShow(m.title, m.year != 0 ? m.year : yearHint, found.results);
  if (id == 0) {
    m.certAt = clock_.now();
    return;
  }
  TmdbTV tv;
  std::string url =
      strf("%s/tv/%d?%s", api_, id,
           tmdbQuery({{"append_to_response", "videos,images,content_ratings"}, {"include_image_language", "en,null"}},
                     auth));
  if (!requests_.getJSON(url, auth.headers, tv)) return;
  Certification c = cert(tv.contentRatings);
  m.cert = c.label;
  m.age = c.age;
  m.certAt = clock_.now();
  m.trailer = trailer(tv.videos.results);
  if (picturePath(tv.backdropPath)) {
    // An empty name from the download keeps the backdrop the record already has.
    if (std::string name = requests_.download(pictureAddress("w1280", tv.backdropPath)); !name.empty()) {
      m.backdrop = name;
    }
  }
  artwork(m, tv.images.backdrops, tv.images.logos);
}

// With no values of its own, the query holds just the api_key pair, or nothing when the key is a
// bearer one.
Result<TmdbReleases> FilmDatabase::releaseDates(std::int64_t id, const std::string& key) const {
  const TmdbAuth auth = tmdbAuth(key);
  TmdbReleases releases;
  auto got =
      requests_.getJSON(strf("%s/movie/%d/release_dates?%s", api_, id, tmdbQuery({}, auth)), auth.headers, releases);
  if (!got) return std::unexpected(got.error());
  return releases;
}

Result<TmdbRatings> FilmDatabase::contentRatings(std::int64_t id, const std::string& key) const {
  // tmdbAuth fills one list only, so the key travels once: in the header for a bearer key, in the
  // query for any other.
  const TmdbAuth auth = tmdbAuth(key);
  TmdbRatings ratings;
  // The key goes as its query value and, for a bearer key, as its header too:
  // without it a bearer key would send no credentials at all.
  auto got =
      requests_.getJSON(strf("%s/tv/%d/content_ratings?%s", api_, id, tmdbQuery({}, auth)), auth.headers, ratings);
  if (!got) return std::unexpected(got.error());
  return ratings;
}

Result<Certification> FilmDatabase::seriesCert(const std::string& title, int year, const std::string& key) const {
  const TmdbAuth auth = tmdbAuth(key);
  TmdbShows found;
  if (auto got = requests_.getJSON(api_ + "/search/tv?" + tmdbQuery({{"query", title}}, auth), auth.headers, found);
      !got) {
    return std::unexpected(got.error());
  }
  const std::int64_t id = pickShow(title, year, found.results);
  // No fitting series is a successful, empty answer, which callers can tell from a failed request.
  if (id == 0) return Certification{};
  auto ratings = contentRatings(id, key);
  if (!ratings) return std::unexpected(ratings.error());
  return cert(*ratings);
}

// Reads the raw body and leaves the parsing to firstFilmID. The id is escaped as one path segment,
// so a '/' or '?' in it cannot alter the address.
Result<std::int64_t> FilmDatabase::filmOfImdb(const std::string& imdb, const std::string& key) const {
  const TmdbAuth auth = tmdbAuth(key);
  auto body = requests_.getBody(
      api_ + "/find/" + segment(imdb) + "?" + tmdbQuery({{"external_source", "imdb_id"}}, auth), auth.headers);
  if (!body) return std::unexpected(body.error());
  return firstFilmID(*body);
}

Result<TmdbFind> FilmDatabase::hebrewNames(const std::string& imdb, const std::string& key) const {
  const TmdbAuth auth = tmdbAuth(key);
  std::string keyQuery;
  // A key of the bearer form travels in its header (auth.query is then empty): as a
  // query value the database refuses it.
  if (!auth.query.empty()) {
    // The separator is added only along with a key pair, so the address never ends in a bare "&".
    keyQuery = "&";
    keyQuery += net::formEncode(auth.query);
  }
  const std::string url = api_ + "/find/" + pathSegment(imdb) + "?external_source=imdb_id&language=he-IL" + keyQuery;
  TmdbFind answer;
  if (auto ok = requests_.getJSON(url, auth.headers, answer); !ok) return std::unexpected(ok.error());
  return answer;
}

Result<TmdbFounds> FilmDatabase::searchAll(const std::string& query, const std::string& lang,
                                           const std::string& key) const {
  const TmdbAuth auth = tmdbAuth(key);
  // Asks for the first page alone, so further hits are not fetched.
  const std::string q =
      tmdbQuery({{"query", query}, {"include_adult", "false"}, {"language", language(lang)}, {"page", "1"}}, auth);
  TmdbFounds page;
  if (auto got = requests_.getJSON(api_ + "/search/multi?" + q, auth.headers, page); !got) {
    return std::unexpected(got.error());
  }
  return page;
}

Result<TmdbDetail> FilmDatabase::detail(const std::string& kind, std::int64_t id, const std::string& lang,
                                        const std::string& key) const {
  // Every kind other than "movie" is treated as a series. The choice decides both the path and the
  // extras, as certifications come from release_dates for a film and content_ratings for a series.
  const bool film = kind == "movie";
  const TmdbAuth auth = tmdbAuth(key);
  const std::string q =
      tmdbQuery({{"language", language(lang)},
                 {"append_to_response", film ? "release_dates,videos" : "content_ratings,external_ids,videos"}},
                auth);
  const std::string url = film ? strf("%s/movie/%d?%s", api_, id, q) : strf("%s/tv/%d?%s", api_, id, q);
  TmdbDetail d;
  if (auto got = requests_.getJSON(url, auth.headers, d); !got) return std::unexpected(got.error());
  return d;
}

Result<std::string> FilmDatabase::picture(const std::string& size, const std::string& path) const {
  // Both checks come before the request, so a refused size or path costs no network call.
  if (!imageSize(size) || imagePath(path).empty()) return fail("not a picture of TMDB");
  return requests_.picture(pictureAddress(size, path));
}

// Unlike searchFilms it never sends a year, so films of any year can be offered.
Result<TmdbFoundFilms> FilmDatabase::searchForMatch(const std::string& query, const std::string& key) const {
  const TmdbAuth auth = tmdbAuth(key);
  std::vector<std::pair<std::string, std::string>> values{{"query", query}};
  values.insert(values.end(), auth.query.begin(), auth.query.end());
  TmdbFoundFilms found;
  auto got = requests_.getJSON(api_ + "/search/movie?" + net::formEncode(std::move(values)), auth.headers, found);
  if (!got) return std::unexpected(got.error());
  return found;
}

}  // namespace vimbrel::meta
