// Readers of the databases' answers. Only the members the records use are read; a null
// anywhere reads as the empty value, and a value of the wrong kind fails the read, which
// the callers treat as a bad answer (the title is asked again later).
#include "meta/answers.h"

namespace vimbrel::meta {

namespace {

// {"name": ...}: genres, the collection, a person, a character.
struct Named {
  std::string name;
};
void fromJson(json::Reader& r, Named& v) { r.field("name", v.name); }

template <class T>
struct Results {
  std::vector<T> results;
};
template <class T>
void fromJson(json::Reader& r, Results<T>& v) {
  r.field("results", v.results);
}

struct Credits {
  std::vector<TmdbCast> cast;
  std::vector<TmdbCrew> crew;
};
void fromJson(json::Reader& r, Credits& v) {
  r.field("cast", v.cast);
  r.field("crew", v.crew);
}

// {"medium": ..., "original": ...} of the series database's pictures.
struct TvImage {
  std::string medium;
  std::string original;
};
void fromJson(json::Reader& r, TvImage& v) {
  r.field("medium", v.medium);
  r.field("original", v.original);
}

struct TvPerson {
  std::string name;
  TvImage image;
};
void fromJson(json::Reader& r, TvPerson& v) {
  r.field("name", v.name);
  r.field("image", v.image);
}

struct TvRating {
  double average = 0;
};
void fromJson(json::Reader& r, TvRating& v) { r.field("average", v.average); }

struct TvExternals {
  std::string imdb;
};
void fromJson(json::Reader& r, TvExternals& v) { r.field("imdb", v.imdb); }

struct TvEmbedded {
  std::vector<TvEpisode> episodes;
  std::vector<TvCast> cast;
};
void fromJson(json::Reader& r, TvEmbedded& v) {
  r.field("episodes", v.episodes);
  r.field("cast", v.cast);
}

struct Country {
  std::string code;
};
void fromJson(json::Reader& r, Country& v) { r.field("code", v.code); }
struct Channel {
  Country country;
};
void fromJson(json::Reader& r, Channel& v) { r.field("country", v.country); }

struct TvShowHit {
  std::int64_t id = 0;
  std::string name;
  std::string premiered;
  Channel network;
  Channel webChannel;
};
void fromJson(json::Reader& r, TvShowHit& v) {
  r.field("id", v.id);
  r.field("name", v.name);
  r.field("premiered", v.premiered);
  r.field("network", v.network);
  r.field("webChannel", v.webChannel);
}

struct Resolution {
  std::string url;
};
void fromJson(json::Reader& r, Resolution& v) { r.field("url", v.url); }
struct Resolutions {
  Resolution original;
};
void fromJson(json::Reader& r, Resolutions& v) { r.field("original", v.original); }

// The `name` of each entry of `genres`, in order.
void readGenres(json::Reader& r, std::vector<std::string>& out) {
  std::vector<Named> genres;
  r.field("genres", genres);
  out.clear();
  for (Named& g : genres) out.push_back(std::move(g.name));
}

// The `results` of `videos`.
void readVideos(json::Reader& r, std::vector<TmdbVideo>& out) {
  Results<TmdbVideo> videos;
  r.field("videos", videos);
  out = std::move(videos.results);
}

void readTitle(json::Reader& r, TmdbTitle& v) {
  r.field("adult", v.adult);
  r.field("title", v.title);
  r.field("name", v.name);
  r.field("original_title", v.original_title);
  r.field("original_name", v.original_name);
  r.field("release_date", v.release_date);
  r.field("first_air_date", v.first_air_date);
  r.field("overview", v.overview);
  r.field("poster_path", v.poster_path);
  r.field("backdrop_path", v.backdrop_path);
  r.field("popularity", v.popularity);
}

struct TmdbExternalIds {
  std::string imdb_id;
};
void fromJson(json::Reader& r, TmdbExternalIds& v) { r.field("imdb_id", v.imdb_id); }

}  // namespace

void fromJson(json::Reader& r, TmdbHit& v) {
  r.field("id", v.id);
  r.field("title", v.title);
  r.field("original_title", v.original_title);
  r.field("release_date", v.release_date);
}
void fromJson(json::Reader& r, TmdbHits& v) { r.field("results", v.results); }

void fromJson(json::Reader& r, TmdbShow& v) {
  r.field("id", v.id);
  r.field("name", v.name);
  r.field("original_name", v.original_name);
  r.field("first_air_date", v.first_air_date);
  r.field("popularity", v.popularity);
}
void fromJson(json::Reader& r, TmdbShows& v) { r.field("results", v.results); }

void fromJson(json::Reader& r, TmdbVideo& v) {
  r.field("key", v.key);
  r.field("site", v.site);
  r.field("type", v.type);
  r.field("official", v.official);
}

void fromJson(json::Reader& r, TmdbImage& v) {
  r.field("file_path", v.file_path);
  r.field("iso_639_1", v.iso_639_1);
  r.field("vote_average", v.vote_average);
}
void fromJson(json::Reader& r, TmdbImages& v) {
  r.field("backdrops", v.backdrops);
  r.field("logos", v.logos);
}

void fromJson(json::Reader& r, TmdbReleaseDate& v) {
  r.field("certification", v.certification);
  r.field("type", v.type);
}
void fromJson(json::Reader& r, TmdbReleaseCountry& v) {
  r.field("iso_3166_1", v.iso_3166_1);
  r.field("release_dates", v.release_dates);
}
void fromJson(json::Reader& r, TmdbReleases& v) { r.field("results", v.results); }

void fromJson(json::Reader& r, TmdbRating& v) {
  r.field("iso_3166_1", v.iso_3166_1);
  r.field("rating", v.rating);
}
void fromJson(json::Reader& r, TmdbRatings& v) { r.field("results", v.results); }

void fromJson(json::Reader& r, TmdbCast& v) {
  r.field("name", v.name);
  r.field("character", v.character);
  r.field("profile_path", v.profile_path);
}
void fromJson(json::Reader& r, TmdbCrew& v) {
  r.field("name", v.name);
  r.field("job", v.job);
}

void fromJson(json::Reader& r, TmdbMovie& v) {
  r.field("title", v.title);
  r.field("overview", v.overview);
  r.field("release_date", v.release_date);
  r.field("vote_average", v.vote_average);
  r.field("imdb_id", v.imdb_id);
  r.field("poster_path", v.poster_path);
  r.field("backdrop_path", v.backdrop_path);
  readGenres(r, v.genres);
  readVideos(r, v.videos);
  r.field("images", v.images);
  Named collection;
  r.field("belongs_to_collection", collection);
  v.collection = std::move(collection.name);
  Credits credits;
  r.field("credits", credits);
  v.cast = std::move(credits.cast);
  v.crew = std::move(credits.crew);
  r.field("release_dates", v.release_dates);
}

void fromJson(json::Reader& r, TmdbTV& v) {
  r.field("backdrop_path", v.backdrop_path);
  readVideos(r, v.videos);
  r.field("images", v.images);
  r.field("content_ratings", v.content_ratings);
}

void fromJson(json::Reader& r, TmdbFound& v) {
  readTitle(r, v);
  r.field("media_type", v.media_type);
  r.field("id", v.id);
}

// Read one result at a time, so that only films and series are ever held: a page of a
// few million empty or foreign entries (8 MiB of them fit) costs no more than its text.
void fromJson(json::Reader& r, TmdbFounds& v) {
  if (!r.ok() || r.isNull()) return;
  if (!r.isObject()) {
    r.fail("expected an object");
    return;
  }
  std::optional<json::Reader> list = r.member("results");
  if (!list || list->isNull()) return;
  if (!list->isArray()) {
    list->fail("expected a list");
    return;
  }
  std::vector<TmdbFound> kept;
  for (std::size_t i = 0; i < list->size() && r.ok(); ++i) {
    TmdbFound f;
    list->element(i).read(f);
    if (f.media_type == "movie" || f.media_type == "tv") kept.push_back(std::move(f));
  }
  if (r.ok()) v.results = std::move(kept);
}

void fromJson(json::Reader& r, TmdbDetail& v) {
  readTitle(r, v);
  r.field("imdb_id", v.imdb_id);
  readGenres(r, v.genres);
  readVideos(r, v.videos);
  r.field("release_dates", v.release_dates);
  r.field("content_ratings", v.content_ratings);
  TmdbExternalIds ids;
  r.field("external_ids", ids);
  v.external_imdb = std::move(ids.imdb_id);
}

void fromJson(json::Reader& r, TvEpisode& v) {
  r.field("season", v.season);
  r.field("number", v.number);
  r.field("name", v.name);
  r.field("summary", v.summary);
  r.field("airdate", v.airdate);
}

void fromJson(json::Reader& r, TvCast& v) {
  TvPerson person;
  r.field("person", person);
  v.person = std::move(person.name);
  v.personImage = std::move(person.image.medium);
  Named character;
  r.field("character", character);
  v.character = std::move(character.name);
}

void fromJson(json::Reader& r, TvShow& v) {
  r.field("id", v.id);
  r.field("name", v.name);
  r.field("premiered", v.premiered);
  r.field("genres", v.genres);
  r.field("summary", v.summary);
  TvRating rating;
  r.field("rating", rating);
  v.rating = rating.average;
  std::optional<TvImage> image;
  r.field("image", image);
  v.hasImage = image.has_value();
  v.image = image ? std::move(image->original) : std::string();
  TvExternals externals;
  r.field("externals", externals);
  v.imdb = std::move(externals.imdb);
  TvEmbedded embedded;
  r.field("_embedded", embedded);
  v.episodes = std::move(embedded.episodes);
  v.cast = std::move(embedded.cast);
}

void fromJson(json::Reader& r, TvHit& v) {
  TvShowHit show;
  r.field("show", show);
  v.id = show.id;
  v.name = std::move(show.name);
  v.premiered = std::move(show.premiered);
  v.country = !show.network.country.code.empty() ? std::move(show.network.country.code)
                                                 : std::move(show.webChannel.country.code);
}

void fromJson(json::Reader& r, TvPicture& v) {
  r.field("type", v.type);
  Resolutions res;
  r.field("resolutions", res);
  v.url = std::move(res.original.url);
}

}  // namespace vimbrel::meta
