// The film database's client: its searches, a film's record with its artwork, a series'
// extras and certification, the certification answers, the names in Hebrew, discovery's
// questions and its image server's pictures. It owns the database's addresses and the
// two forms of its key; it keeps nothing between calls.
//
// Thread-safety: every member is const and safe from any thread; nothing is locked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "meta/answers.h"
#include "meta/certification.h"
#include "meta/record.h"
#include "meta/requests.h"
#include "meta/timing.h"

namespace vimbrel::meta {

// Request headers and query values that carry a film-database key: a bearer key ("eyJ...")
// in its header, any other as the `api_key` query value.
struct TmdbAuth {
  std::vector<net::Header> headers;
  std::vector<std::pair<std::string, std::string>> query;
};
TmdbAuth tmdbAuth(const std::string& key);
// The query of a film-database request: the given values and the key's own, form-encoded.
std::string tmdbQuery(std::vector<std::pair<std::string, std::string>> values, const TmdbAuth& auth);

// Whether a film-database picture path looks like its image server's own ("/" and
// letters, digits, "._-", no ".."), so that an address made of it stays on that server.
bool picturePath(std::string_view p);
// The chosen English picture's path ("" when none), PNG only when asked.
std::string best(const std::vector<TmdbImage>& pictures, bool pngOnly);
// The video site's key of the chosen trailer: an official one first, then any, then a
// teaser; "" when none.
std::string trailer(const std::vector<TmdbVideo>& videos);

class FilmDatabase {
 public:
  // `api` is the API's base (".../3"), `images` the image server's (".../t/p"); the clock
  // stamps the certifications of the records made.
  FilmDatabase(const Requests& requests, std::string api, std::string images, const Clock& clock);

  // --- the records -----------------------------------------------------------------------
  // The record of a film by its id: details, credits, certification and artwork (the
  // pictures downloaded).
  Result<Meta> film(std::int64_t id, const std::string& key) const;
  // The hits of a film search, with the year when it is not 0.
  Result<std::vector<TmdbHit>> searchFilms(const std::string& query, int year, const std::string& key) const;
  // A series record's trailer, backdrop, card, logo and certification, from the
  // database's series of the record's title; the record is left as it is when the
  // database cannot say (the certification is stamped as asked when no series fits).
  void addSeriesExtras(Meta& m, int yearHint, const std::string& key) const;

  // --- certifications --------------------------------------------------------------------
  Result<TmdbReleases> releaseDates(std::int64_t id, const std::string& key) const;
  Result<TmdbRatings> contentRatings(std::int64_t id, const std::string& key) const;
  // The certification of the database's series of that title and year; an empty one when
  // no series fits.
  Result<Certification> seriesCert(const std::string& title, int year, const std::string& key) const;
  // The id of the film of an IMDb id; 0 when none is listed.
  Result<std::int64_t> filmOfImdb(const std::string& imdb, const std::string& key) const;

  // --- Hebrew names ------------------------------------------------------------------------
  // The film or series of an IMDb id, in Hebrew.
  Result<TmdbFind> hebrewNames(const std::string& imdb, const std::string& key) const;

  // --- discovery and the manual match ---------------------------------------------------------
  // The films and series of the mixed search, in the language asked ("he" Hebrew, else
  // English).
  Result<TmdbFounds> searchAll(const std::string& query, const std::string& lang, const std::string& key) const;
  // One title ("movie", else a series) in the language asked.
  Result<TmdbDetail> detail(const std::string& kind, std::int64_t id, const std::string& lang,
                            const std::string& key) const;
  // A picture of the image server in one of imageSizes (discover.h), whole.
  Result<std::string> picture(const std::string& size, const std::string& path) const;
  // The manual match's film search.
  Result<TmdbFoundFilms> searchForMatch(const std::string& query, const std::string& key) const;
  // The address of a picture of the image server in a size ("w185").
  std::string pictureAddress(std::string_view size, std::string_view path) const;

 private:
  void artwork(Meta& m, const std::vector<TmdbImage>& backdrops, const std::vector<TmdbImage>& logos) const;

  const Requests& requests_;
  std::string api_;
  std::string images_;
  const Clock& clock_;
};

}  // namespace vimbrel::meta
