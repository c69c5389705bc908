// Film and series records built from the databases' answers.
#include <algorithm>
#include <cctype>

#include "base/format.h"
#include "base/text.h"
#include "meta/store.h"

namespace vimbrel::meta {

namespace {

// Lists of a record taken from an answer are kept to a size a page can show; an answer
// may carry any number of entries.
constexpr std::size_t maxGenres = 20;
constexpr std::size_t maxDirectors = 20;
constexpr std::size_t maxEpisodes = 20000;

}  // namespace

// A film-database picture path as its image server names them ("/abc123.jpg"): anything
// else would make the address point somewhere other than a picture of that server.
bool picturePath(std::string_view p) {
  if (p.size() < 2 || p.size() > 200 || p[0] != '/') return false;
  if (p.find("..") != std::string_view::npos) return false;
  // Taken as unsigned char because std::isalnum is undefined for most negative values.
  // "/abc123.jpg" passes, "/a.jpg?x=1" fails at the question mark.
  return std::all_of(p.begin(), p.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-';
  });
}

// English pictures only, although the requests also ask for those without a language. The highest
// vote wins and the first of equals stays: votes 5.1, 5.4, 5.4 give the second picture. Nothing
// fitting gives "", which picturePath() then refuses.
std::string best(const std::vector<TmdbImage>& pictures, bool pngOnly) {
  const TmdbImage* chosen = nullptr;
  for (const TmdbImage& p : pictures) {
    if (p.iso_639_1 != "en") continue;
    if (pngOnly && !text::asciiLower(p.file_path).ends_with(".png")) continue;
    if (chosen == nullptr || p.vote_average > chosen->vote_average) chosen = &p;
  }
  return chosen ? chosen->file_path : std::string();
}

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
    // Strictly greater, so the first of equal videos stays and a score of 0 is never chosen. A
    // teaser (1), an unofficial trailer (2) and an official one (3) in this order end with the
    // last.
    if (score > top) {
      top = score;
      chosen = &v;
    }
  }
  return chosen ? chosen->key : std::string();
}

void Store::artwork(Meta& m, const std::vector<TmdbImage>& backdrops, const std::vector<TmdbImage>& logos) const {
  std::string card = best(backdrops, false);
  if (picturePath(card)) m.card = download(bases.TMDBImage + "/w780" + card);
  std::string logo = best(logos, true);
  if (picturePath(logo)) m.logo = download(bases.TMDBImage + "/w500" + logo);
}

// One request brings the details and their four extras. Only its failure fails the film; a picture
// that cannot be downloaded leaves its name empty.
Result<Meta> Store::movieByID(std::int64_t id, const std::string& tmdbKey) const {
  TmdbAuth auth = tmdbAuth(tmdbKey);
  std::string url = strf("%s/movie/%d?%s", bases.TMDB, id,
                         tmdbQuery({{"append_to_response", "videos,credits,images,release_dates"},
                                    {"include_image_language", "en,null"}},
                                   auth));
  TmdbMovie mv;
  if (auto got = getJSON(url, auth.headers, mv); !got) return std::unexpected(got.error());

  Meta m;
  m.title = mv.title;
  m.overview = mv.overview;
  m.released = mv.release_date;
  m.year = yearOf(mv.release_date);
  m.rating = mv.vote_average;
  m.source = "tmdb";
  m.imdb = mv.imdb_id;
  m.tmdb = id;
  Certification c = cert(mv.release_dates);
  m.cert = c.label;
  m.age = c.age;
  // Set even when no label was found, so the record tells that the certification was asked for.
  m.certAt = now();
  for (std::string& g : mv.genres) {
    if (m.genres.size() == maxGenres) break;
    m.genres.push_back(std::move(g));
  }
  if (picturePath(mv.poster_path)) m.poster = download(bases.TMDBImage + "/w780" + mv.poster_path);
  if (picturePath(mv.backdrop_path)) m.backdrop = download(bases.TMDBImage + "/w1280" + mv.backdrop_path);
  m.trailer = trailer(mv.videos);
  artwork(m, mv.images.backdrops, mv.images.logos);
  m.collection = mv.collection;
  for (const TmdbCrew& c : mv.crew) {
    if (c.job == "Director" && m.directors.size() < maxDirectors) m.directors.push_back(c.name);
  }
  for (const TmdbCast& c : mv.cast) {
    // Checked before the download, so the photos of people past the tenth are not requested.
    if (m.cast.size() == static_cast<std::size_t>(maxCast)) break;
    Person p{c.name, c.character, {}};
    if (picturePath(c.profile_path)) p.photo = download(bases.TMDBImage + "/w185" + c.profile_path);
    m.cast.push_back(std::move(p));
  }
  return m;
}

Result<Meta> Store::fetchMovie(const std::string& title, int year, const std::string& tmdbKey) const {
  auto hits = tmdbMovies(title, year, tmdbKey);
  if (!hits) return std::unexpected(hits.error());
  for (const TmdbHit& h : *hits) {
    // The first fitting hit decides: if its details cannot be fetched, that error is returned and
    // no later hit is tried.
    if (movieHitOK(title, year, h)) return movieByID(h.id, tmdbKey);
  }
  return fail(errNotFound());
}

Result<TvShow> Store::getShow(const std::string& url) const {
  TvShow show;
  if (auto got = getJSON(url, {}, show); !got) return std::unexpected(got.error());
  return show;
}

Result<Meta> Store::showFrom(const std::string& url, const std::string& tmdbKey) const {
  auto show = getShow(url);
  if (!show) return std::unexpected(show.error());
  return buildShow(*show, 0, tmdbKey);
}

// Always gives a record: the pictures and the film database only add to it, and their failures
// leave fields empty or as they were.
Meta Store::buildShow(const TvShow& show, int yearHint, const std::string& tmdbKey) const {
  Meta m;
  m.title = show.name;
  m.overview = plain(show.summary);
  m.released = show.premiered;
  m.year = yearOf(show.premiered);
  for (const std::string& g : show.genres) {
    if (m.genres.size() == maxGenres) break;
    m.genres.push_back(g);
  }
  m.rating = show.rating;
  m.source = "tvmaze";
  m.imdb = show.imdb;
  for (const TvEpisode& e : show.episodes) {
    std::string key = strf("%d-%d", e.season, e.number);
    // At the cap new episodes are skipped, yet the loop goes on, since a repeated number still
    // replaces the entry it has. Season 2, episode 3 has the key "2-3".
    if (m.episodes.size() == maxEpisodes && !m.episodes.contains(key)) continue;
    m.episodes[key] = Episode{e.name, plain(e.summary), e.airdate, 0};
  }
  if (show.hasImage) m.poster = download(show.image);
  for (const TvCast& c : show.cast) {
    if (m.cast.size() == static_cast<std::size_t>(maxCast)) break;
    Person p{c.person, c.character, {}};
    if (!c.personImage.empty()) p.photo = download(c.personImage);
    m.cast.push_back(std::move(p));
  }
  std::vector<TvPicture> pictures;
  if (getJSON(strf("%s/shows/%d/images", bases.TVMaze, show.id), {}, pictures)) {
    for (const TvPicture& p : pictures) {
      if (p.type == "background") {
        m.backdrop = download(p.url);
        // One background is enough, even if its download gave "".
        break;
      }
    }
  }
  // Last, because the search uses the title and year set above, and the backdrop it finds may
  // replace the one from TVmaze.
  if (!tmdbKey.empty()) showExtras(m, yearHint, tmdbKey);
  return m;
}

void Store::showExtras(Meta& m, int yearHint, const std::string& tmdbKey) const {
  TmdbAuth auth = tmdbAuth(tmdbKey);
  TmdbShows found;
  if (!getJSON(bases.TMDB + "/search/tv?" + tmdbQuery({{"query", m.title}}, auth), auth.headers, found)) return;
  // The show's own premiere year comes first; the hint counts only when that is 0. A year of 2008
  // with a hint of 2010 picks by 2008.
  std::int64_t id = pickShow(m.title, m.year != 0 ? m.year : yearHint, found.results);
  if (id == 0) {
    // An answered search without a match still dates the certification; a failed request leaves
    // certAt as it was, so the two can be told apart.
    m.certAt = now();
    return;
  }
  TmdbTV tv;
  std::string url = strf("%s/tv/%d?%s", bases.TMDB, id,
                         tmdbQuery({{"append_to_response", "videos,images,content_ratings"},
                                    {"include_image_language", "en,null"}},
                                   auth));
  if (!getJSON(url, auth.headers, tv)) return;
  Certification c = cert(tv.content_ratings);
  m.cert = c.label;
  m.age = c.age;
  m.certAt = now();
  m.trailer = trailer(tv.videos);
  if (picturePath(tv.backdrop_path)) {
    // Replaced only after a successful download, so the TVmaze backdrop survives a failure here.
    if (std::string name = download(bases.TMDBImage + "/w1280" + tv.backdrop_path); !name.empty()) m.backdrop = name;
  }
  artwork(m, tv.images.backdrops, tv.images.logos);
}

}  // namespace vimbrel::meta
