// The parts of the outside databases' answers that the records and the matching read.
// Members not listed are ignored; a null reads as the empty value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace vimbrel::meta {

// --- film database (search and details) ---------------------------------------------

struct TmdbHit {  // a hit of "/search/movie"
  std::int64_t id = 0;
  std::string title;
  std::string original_title;
  std::string release_date;
};
struct TmdbHits {
  std::vector<TmdbHit> results;
};

struct TmdbShow {  // a result of "/search/tv"
  std::int64_t id = 0;
  std::string name;
  std::string original_name;
  std::string first_air_date;
  double popularity = 0;
};
struct TmdbShows {
  std::vector<TmdbShow> results;
};

struct TmdbVideo {
  std::string key;
  std::string site;
  std::string type;
  bool official = false;
};
struct TmdbImage {
  std::string file_path;
  std::string iso_639_1;  // "" when null
  double vote_average = 0;
};
struct TmdbImages {
  std::vector<TmdbImage> backdrops;
  std::vector<TmdbImage> logos;
};

struct TmdbReleaseDate {
  std::string certification;
  int type = 0;  // 3 = theatrical
};
struct TmdbReleaseCountry {
  std::string iso_3166_1;
  std::vector<TmdbReleaseDate> release_dates;
};
struct TmdbReleases {
  std::vector<TmdbReleaseCountry> results;
};
struct TmdbRating {
  std::string iso_3166_1;
  std::string rating;
};
struct TmdbRatings {
  std::vector<TmdbRating> results;
};

struct TmdbCast {
  std::string name;
  std::string character;
  std::string profile_path;
};
struct TmdbCrew {
  std::string name;
  std::string job;
};

struct TmdbMovie {  // "/movie/{id}" with videos, credits, images and release dates
  std::string title;
  std::string overview;
  std::string release_date;
  double vote_average = 0;
  std::string imdb_id;
  std::string poster_path;
  std::string backdrop_path;
  std::vector<std::string> genres;  // the `name` of each
  std::vector<TmdbVideo> videos;    // `videos.results`
  TmdbImages images;
  std::string collection;  // `belongs_to_collection.name`
  std::vector<TmdbCast> cast;
  std::vector<TmdbCrew> crew;
  TmdbReleases release_dates;
};

struct TmdbTV {  // "/tv/{id}" with videos, images and content ratings
  std::string backdrop_path;
  std::vector<TmdbVideo> videos;
  TmdbImages images;
  TmdbRatings content_ratings;
};

// --- film database (discovery) -------------------------------------------------------

// What a search result and a title's details share: a film's `title`, `original_title`
// and `release_date`, a series' `name`, `original_name` and `first_air_date`.
struct TmdbTitle {
  bool adult = false;
  std::string title;
  std::string name;
  std::string original_title;
  std::string original_name;
  std::string release_date;
  std::string first_air_date;
  std::string overview;
  std::string poster_path;
  std::string backdrop_path;
  double popularity = 0;
};

struct TmdbFound : TmdbTitle {  // a result of "/search/multi"
  std::string media_type;       // "movie", "tv" or "person"
  std::int64_t id = 0;
};
// The films and series of a search page. Results of other kinds (persons) are not kept,
// so that a page of anything else costs no memory however long it is.
struct TmdbFounds {
  std::vector<TmdbFound> results;
};

// "/movie/{id}" with release dates and videos, or "/tv/{id}" with content ratings,
// external ids and videos.
struct TmdbDetail : TmdbTitle {
  std::string imdb_id;              // films
  std::vector<std::string> genres;  // the `name` of each
  std::vector<TmdbVideo> videos;    // `videos.results`
  TmdbReleases release_dates;       // films
  TmdbRatings content_ratings;      // series
  std::string external_imdb;        // `external_ids.imdb_id`, series
};

// --- series database -------------------------------------------------------------------

struct TvEpisode {
  int season = 0;
  int number = 0;
  std::string name;
  std::string summary;
  std::string airdate;
};
struct TvCast {
  std::string person;       // `person.name`
  std::string personImage;  // `person.image.medium`, "" when the person has no image
  std::string character;    // `character.name`
};
struct TvShow {  // a series with its embedded episodes and cast
  std::int64_t id = 0;
  std::string name;
  std::string premiered;
  std::vector<std::string> genres;
  std::string summary;
  double rating = 0;       // `rating.average`
  std::string image;       // `image.original`, "" when null
  bool hasImage = false;   // `image` was present (not null)
  std::string imdb;        // `externals.imdb`
  std::vector<TvEpisode> episodes;
  std::vector<TvCast> cast;
};
struct TvHit {  // a hit of "/search/shows" ({score, show}); the reader takes the `show` member
  std::int64_t id = 0;
  std::string name;
  std::string premiered;
  std::string country;  // network's country code, else the web channel's, else ""
};
struct TvPicture {  // an entry of "/shows/{id}/images"
  std::string type;
  std::string url;  // `resolutions.original.url`
};

// Readers of the answers (a wrong type fails the read, which callers treat as a bad
// answer; nulls and missing members read as empty).
void fromJson(json::Reader& r, TmdbHit& v);
void fromJson(json::Reader& r, TmdbHits& v);
void fromJson(json::Reader& r, TmdbShow& v);
void fromJson(json::Reader& r, TmdbShows& v);
void fromJson(json::Reader& r, TmdbVideo& v);
void fromJson(json::Reader& r, TmdbImage& v);
void fromJson(json::Reader& r, TmdbImages& v);
void fromJson(json::Reader& r, TmdbReleaseDate& v);
void fromJson(json::Reader& r, TmdbReleaseCountry& v);
void fromJson(json::Reader& r, TmdbReleases& v);
void fromJson(json::Reader& r, TmdbRating& v);
void fromJson(json::Reader& r, TmdbRatings& v);
void fromJson(json::Reader& r, TmdbCast& v);
void fromJson(json::Reader& r, TmdbCrew& v);
void fromJson(json::Reader& r, TmdbMovie& v);
void fromJson(json::Reader& r, TmdbTV& v);
void fromJson(json::Reader& r, TmdbFound& v);
void fromJson(json::Reader& r, TmdbFounds& v);
void fromJson(json::Reader& r, TmdbDetail& v);
void fromJson(json::Reader& r, TvEpisode& v);
void fromJson(json::Reader& r, TvCast& v);
void fromJson(json::Reader& r, TvShow& v);
void fromJson(json::Reader& r, TvHit& v);
void fromJson(json::Reader& r, TvPicture& v);

}  // namespace vimbrel::meta
