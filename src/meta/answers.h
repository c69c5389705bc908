// The parts of the outside services' answers that the records, the matching, discovery
// and the manual match read: the film database's, the series database's, the
// encyclopedia's and its knowledge base's. Each record mirrors its answer's shape and says
// its fields once (json.h), under the answer's own names; members not listed are ignored,
// a null reads as the empty value, and a value of the wrong kind fails the read, which
// the callers treat as a bad answer (the title is asked again later).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace vimbrel::meta {

// {"name": ...}: a genre, a collection, a series' character.
struct Named {
  std::string name;
};
template <class F>
void fields(F& f, Named& v) {
  f("name", v.name);
}

// --- film database (search and details) ---------------------------------------------

struct TmdbHit {  // a hit of "/search/movie"
  std::int64_t id = 0;
  std::string title;
  std::string originalTitle;
  std::string releaseDate;
};
template <class F>
void fields(F& f, TmdbHit& v) {
  f("id", v.id);
  f("title", v.title);
  f("original_title", v.originalTitle);
  f("release_date", v.releaseDate);
}
struct TmdbHits {
  std::vector<TmdbHit> results;
};
template <class F>
void fields(F& f, TmdbHits& v) {
  f("results", v.results);
}

struct TmdbShow {  // a result of "/search/tv"
  std::int64_t id = 0;
  std::string name;
  std::string originalName;
  std::string firstAirDate;
  double popularity = 0;
};
template <class F>
void fields(F& f, TmdbShow& v) {
  f("id", v.id);
  f("name", v.name);
  f("original_name", v.originalName);
  f("first_air_date", v.firstAirDate);
  f("popularity", v.popularity);
}
struct TmdbShows {
  std::vector<TmdbShow> results;
};
template <class F>
void fields(F& f, TmdbShows& v) {
  f("results", v.results);
}

struct TmdbVideo {
  std::string key;
  std::string site;
  std::string type;
  bool official = false;
};
template <class F>
void fields(F& f, TmdbVideo& v) {
  f("key", v.key);
  f("site", v.site);
  f("type", v.type);
  f("official", v.official);
}
struct TmdbVideos {
  std::vector<TmdbVideo> results;
};
template <class F>
void fields(F& f, TmdbVideos& v) {
  f("results", v.results);
}

struct TmdbImage {
  std::string filePath;
  std::string language;  // "" when null
  double voteAverage = 0;
};
template <class F>
void fields(F& f, TmdbImage& v) {
  f("file_path", v.filePath);
  f("iso_639_1", v.language);
  f("vote_average", v.voteAverage);
}
struct TmdbImages {
  std::vector<TmdbImage> backdrops;
  std::vector<TmdbImage> logos;
};
template <class F>
void fields(F& f, TmdbImages& v) {
  f("backdrops", v.backdrops);
  f("logos", v.logos);
}

struct TmdbReleaseDate {
  std::string certification;
  int type = 0;  // 3 = theatrical
};
template <class F>
void fields(F& f, TmdbReleaseDate& v) {
  f("certification", v.certification);
  f("type", v.type);
}
struct TmdbReleaseCountry {
  std::string country;
  std::vector<TmdbReleaseDate> dates;
};
template <class F>
void fields(F& f, TmdbReleaseCountry& v) {
  f("iso_3166_1", v.country);
  f("release_dates", v.dates);
}
struct TmdbReleases {
  std::vector<TmdbReleaseCountry> results;
};
template <class F>
void fields(F& f, TmdbReleases& v) {
  f("results", v.results);
}
struct TmdbRating {
  std::string country;
  std::string rating;
};
template <class F>
void fields(F& f, TmdbRating& v) {
  f("iso_3166_1", v.country);
  f("rating", v.rating);
}
struct TmdbRatings {
  std::vector<TmdbRating> results;
};
template <class F>
void fields(F& f, TmdbRatings& v) {
  f("results", v.results);
}

struct TmdbCast {
  std::string name;
  std::string character;
  std::string profilePath;
};
template <class F>
void fields(F& f, TmdbCast& v) {
  f("name", v.name);
  f("character", v.character);
  f("profile_path", v.profilePath);
}
struct TmdbCrew {
  std::string name;
  std::string job;
};
template <class F>
void fields(F& f, TmdbCrew& v) {
  f("name", v.name);
  f("job", v.job);
}
struct TmdbCredits {
  std::vector<TmdbCast> cast;
  std::vector<TmdbCrew> crew;
};
template <class F>
void fields(F& f, TmdbCredits& v) {
  f("cast", v.cast);
  f("crew", v.crew);
}

struct TmdbMovie {  // "/movie/{id}" with videos, credits, images and release dates
  std::string title;
  std::string overview;
  std::string releaseDate;
  double voteAverage = 0;
  std::string imdbId;
  std::string posterPath;
  std::string backdropPath;
  std::vector<Named> genres;
  TmdbVideos videos;
  TmdbImages images;
  Named collection;
  TmdbCredits credits;
  TmdbReleases releaseDates;
};
template <class F>
void fields(F& f, TmdbMovie& v) {
  f("title", v.title);
  f("overview", v.overview);
  f("release_date", v.releaseDate);
  f("vote_average", v.voteAverage);
  f("imdb_id", v.imdbId);
  f("poster_path", v.posterPath);
  f("backdrop_path", v.backdropPath);
  f("genres", v.genres);
  f("videos", v.videos);
  f("images", v.images);
  f("belongs_to_collection", v.collection);
  f("credits", v.credits);
  f("release_dates", v.releaseDates);
}

struct TmdbTV {  // "/tv/{id}" with videos, images and content ratings
  std::string backdropPath;
  TmdbVideos videos;
  TmdbImages images;
  TmdbRatings contentRatings;
};
template <class F>
void fields(F& f, TmdbTV& v) {
  f("backdrop_path", v.backdropPath);
  f("videos", v.videos);
  f("images", v.images);
  f("content_ratings", v.contentRatings);
}

// "/find/{imdb id}" in Hebrew: the names of the film or series of that IMDb id.
struct TmdbFindFilm {
  std::string title;
  std::string overview;
};
template <class F>
void fields(F& f, TmdbFindFilm& v) {
  f("title", v.title);
  f("overview", v.overview);
}
struct TmdbFindShow {
  std::string name;
  std::string overview;
};
template <class F>
void fields(F& f, TmdbFindShow& v) {
  f("name", v.name);
  f("overview", v.overview);
}
struct TmdbFind {
  std::vector<TmdbFindFilm> movieResults;
  std::vector<TmdbFindShow> tvResults;
};
template <class F>
void fields(F& f, TmdbFind& v) {
  f("movie_results", v.movieResults);
  f("tv_results", v.tvResults);
}

// "/find/{imdb id}" as the certification top-up reads it: the id of the first entry of
// `movie_results`; 0 when there is none, or when that entry or its id is not of the
// expected kind. Only that id is read, so no other member of the entries can spoil the
// answer. An answer that is not a JSON object is an error.
Result<std::int64_t> firstFilmID(std::string_view body);

// "/search/movie" as the manual match shows it: only what a candidate shows.
struct TmdbFoundFilm {
  std::int64_t id = 0;
  std::string title;
  std::string releaseDate;
  std::string overview;
  std::string posterPath;
};
template <class F>
void fields(F& f, TmdbFoundFilm& v) {
  f("id", v.id);
  f("title", v.title);
  f("release_date", v.releaseDate);
  f("overview", v.overview);
  f("poster_path", v.posterPath);
}
struct TmdbFoundFilms {
  std::vector<TmdbFoundFilm> results;
};
template <class F>
void fields(F& f, TmdbFoundFilms& v) {
  f("results", v.results);
}

// --- film database (discovery) -------------------------------------------------------

// What a search result and a title's details share: a film's `title`, `original_title`
// and `release_date`, a series' `name`, `original_name` and `first_air_date`.
struct TmdbTitle {
  bool adult = false;
  std::string title;
  std::string name;
  std::string originalTitle;
  std::string originalName;
  std::string releaseDate;
  std::string firstAirDate;
  std::string overview;
  std::string posterPath;
  std::string backdropPath;
  double popularity = 0;
};
template <class F>
void fields(F& f, TmdbTitle& v) {
  f("adult", v.adult);
  f("title", v.title);
  f("name", v.name);
  f("original_title", v.originalTitle);
  f("original_name", v.originalName);
  f("release_date", v.releaseDate);
  f("first_air_date", v.firstAirDate);
  f("overview", v.overview);
  f("poster_path", v.posterPath);
  f("backdrop_path", v.backdropPath);
  f("popularity", v.popularity);
}

struct TmdbFound : TmdbTitle {  // a result of "/search/multi"
  std::string mediaType;        // "movie", "tv" or "person"
  std::int64_t id = 0;
};
template <class F>
void fields(F& f, TmdbFound& v) {
  fields(f, static_cast<TmdbTitle&>(v));
  f("media_type", v.mediaType);
  f("id", v.id);
}
// The films and series of a search page. Results of other kinds (persons) are not kept,
// so that a page of anything else costs no memory however long it is.
struct TmdbFounds {
  std::vector<TmdbFound> results;
};
// Read only, and by hand: the results are read one at a time and only films and series
// are kept, which a field description cannot say.
void fromJson(json::Reader& r, TmdbFounds& v);

struct TmdbExternalIds {
  std::string imdbId;
};
template <class F>
void fields(F& f, TmdbExternalIds& v) {
  f("imdb_id", v.imdbId);
}

// "/movie/{id}" with release dates and videos, or "/tv/{id}" with content ratings,
// external ids and videos.
struct TmdbDetail : TmdbTitle {
  std::string imdbId;  // films
  std::vector<Named> genres;
  TmdbVideos videos;
  TmdbReleases releaseDates;    // films
  TmdbRatings contentRatings;   // series
  TmdbExternalIds externalIds;  // series
};
template <class F>
void fields(F& f, TmdbDetail& v) {
  fields(f, static_cast<TmdbTitle&>(v));
  f("imdb_id", v.imdbId);
  f("genres", v.genres);
  f("videos", v.videos);
  f("release_dates", v.releaseDates);
  f("content_ratings", v.contentRatings);
  f("external_ids", v.externalIds);
}

// --- series database -------------------------------------------------------------------

struct TvEpisode {
  int season = 0;
  int number = 0;
  std::string name;
  std::string summary;
  std::string airdate;
};
template <class F>
void fields(F& f, TvEpisode& v) {
  f("season", v.season);
  f("number", v.number);
  f("name", v.name);
  f("summary", v.summary);
  f("airdate", v.airdate);
}

// {"medium": ..., "original": ...} of the series database's pictures.
struct TvImage {
  std::string medium;
  std::string original;
};
template <class F>
void fields(F& f, TvImage& v) {
  f("medium", v.medium);
  f("original", v.original);
}
struct TvPerson {
  std::string name;
  TvImage image;
};
template <class F>
void fields(F& f, TvPerson& v) {
  f("name", v.name);
  f("image", v.image);
}
// A cast entry as the series record takes it, flat.
struct TvCast {
  std::string person;       // `person.name`
  std::string personImage;  // `person.image.medium`, "" when the person has no image
  std::string character;    // `character.name`
};
// Read only, and by hand: the entry's nested person and character are taken flat, so
// that a cast list holds three texts per entry.
void fromJson(json::Reader& r, TvCast& v);
struct TvRating {
  double average = 0;
};
template <class F>
void fields(F& f, TvRating& v) {
  f("average", v.average);
}
struct TvExternals {
  std::string imdb;
};
template <class F>
void fields(F& f, TvExternals& v) {
  f("imdb", v.imdb);
}
struct TvEmbedded {
  std::vector<TvEpisode> episodes;
  std::vector<TvCast> cast;
};
template <class F>
void fields(F& f, TvEmbedded& v) {
  f("episodes", v.episodes);
  f("cast", v.cast);
}
struct TvShow {  // a series with its embedded episodes and cast
  std::int64_t id = 0;
  std::string name;
  std::string premiered;
  std::vector<std::string> genres;
  std::string summary;
  TvRating rating;
  std::optional<TvImage> image;  // none when null
  TvExternals externals;
  TvEmbedded embedded;
};
template <class F>
void fields(F& f, TvShow& v) {
  f("id", v.id);
  f("name", v.name);
  f("premiered", v.premiered);
  f("genres", v.genres);
  f("summary", v.summary);
  f("rating", v.rating);
  f("image", v.image);
  f("externals", v.externals);
  f("_embedded", v.embedded);
}

// The network or web channel of a listed series: its country's code.
struct TvCountry {
  std::string code;
};
template <class F>
void fields(F& f, TvCountry& v) {
  f("code", v.code);
}
struct TvChannel {
  TvCountry country;
};
template <class F>
void fields(F& f, TvChannel& v) {
  f("country", v.country);
}
struct TvListedShow {
  std::int64_t id = 0;
  std::string name;
  std::string premiered;
  TvChannel network;
  TvChannel webChannel;
};
template <class F>
void fields(F& f, TvListedShow& v) {
  f("id", v.id);
  f("name", v.name);
  f("premiered", v.premiered);
  f("network", v.network);
  f("webChannel", v.webChannel);
}
// A hit of "/search/shows" ({score, show}) as the matching compares it, flat.
struct TvHit {
  std::int64_t id = 0;
  std::string name;
  std::string premiered;
  std::string country;  // network's country code, else the web channel's, else ""
};
// Read only, and by hand: the hit's `show` is taken flat, its country chosen between
// the network's and the web channel's.
void fromJson(json::Reader& r, TvHit& v);

// The same search as the manual match shows it: only what a candidate shows.
struct TvSmallImage {
  std::string medium;
};
template <class F>
void fields(F& f, TvSmallImage& v) {
  f("medium", v.medium);
}
struct TvFoundShow {
  std::int64_t id = 0;
  std::string name;
  std::string premiered;
  std::string summary;
  TvSmallImage image;
};
template <class F>
void fields(F& f, TvFoundShow& v) {
  f("id", v.id);
  f("name", v.name);
  f("premiered", v.premiered);
  f("summary", v.summary);
  f("image", v.image);
}
struct TvFound {
  TvFoundShow show;
};
template <class F>
void fields(F& f, TvFound& v) {
  f("show", v.show);
}

// An entry of "/shows/{id}/images".
struct TvResolution {
  std::string url;
};
template <class F>
void fields(F& f, TvResolution& v) {
  f("url", v.url);
}
struct TvResolutions {
  TvResolution original;
};
template <class F>
void fields(F& f, TvResolutions& v) {
  f("original", v.original);
}
struct TvPicture {
  std::string type;
  TvResolutions resolutions;
};
template <class F>
void fields(F& f, TvPicture& v) {
  f("type", v.type);
  f("resolutions", v.resolutions);
}

// --- the encyclopedia and its knowledge base ---------------------------------------------

// The search ("list=search"): the titles of the pages found.
struct WikiHit {
  std::string title;
};
template <class F>
void fields(F& f, WikiHit& v) {
  f("title", v.title);
}
struct WikiHits {
  std::vector<WikiHit> search;
};
template <class F>
void fields(F& f, WikiHits& v) {
  f("search", v.search);
}
struct WikiSearch {
  WikiHits query;
};
template <class F>
void fields(F& f, WikiSearch& v) {
  f("query", v.query);
}

// A page's summary: its own title (after redirects), its first paragraph, its
// knowledge-base item and its picture.
struct WikiImage {
  std::string source;
};
template <class F>
void fields(F& f, WikiImage& v) {
  f("source", v.source);
}
struct WikiSummary {
  std::string title;
  std::string extract;
  std::string wikibaseItem;
  WikiImage originalImage;
};
template <class F>
void fields(F& f, WikiSummary& v) {
  f("title", v.title);
  f("extract", v.extract);
  f("wikibase_item", v.wikibaseItem);
  f("originalimage", v.originalImage);
}

// A knowledge-base answer is read leniently, value by value: a statement or a label of
// an unexpected shape is passed over and the rest still counts.
//
// The values of a property of an item in `entities` (the answer's `entities` member), in
// order: item ids, times without their leading "+", or texts.
std::vector<std::string> claimValues(json::Reader entities, std::string_view item, std::string_view property);
// The English label of an item in `entities`; none when it has no label that is a text.
std::optional<std::string> englishLabel(json::Reader entities, std::string_view item);

}  // namespace vimbrel::meta
