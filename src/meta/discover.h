// Discovery's questions to the film database: the mixed search, one title in detail (in
// English, with a Hebrew overlay), one title's certification and one picture of its image
// server; and the records they answer, with the identities of the library's own titles
// (RecordStore::idents). The endpoints that shape them into answers, their caches and
// limits live in the server.
//
// Thread-safety: Discovery keeps nothing and locks nothing; every member is const and
// safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "meta/certification.h"

namespace vimbrel::meta {

// One search result. `poster` and `backdrop` are image-server paths that passed
// imagePath, or "".
struct Found {
  std::string kind;  // "movie" or "tv"
  std::int64_t id = 0;
  std::string title;
  std::string orig;
  int year = 0;  // 0 = none
  std::string overview;
  std::string poster;
  std::string backdrop;
  double pop = 0;
};

// One title in detail: a search result's fields and what the detail answer adds.
struct FoundDetail : Found {
  std::string titleEn;
  std::vector<std::string> genres;  // in the database's order
  std::string cert;                 // certification label, "" when none
  int age = 0;
  std::string imdb;
  std::string trailer;   // the video site's key of the chosen trailer, or ""
  std::string released;  // release or first-air date as the database writes it
};

// A library title as discovery and the wish list compare with it.
struct Ident {
  std::string title;
  int year = 0;
  std::int64_t tmdb = 0;  // a film's film-database id; always 0 for a series
  std::string imdb;
};

// The film database numbers its titles from 1 to this; no other number names one.
inline constexpr std::int64_t kMaxTitleID = 999'999'999;
// Whether a kind and an id name a film-database title: "movie" or "tv", and an id from 1
// to kMaxTitleID.
bool validTitle(std::string_view kind, std::int64_t id);

// The picture sizes that may be fetched.
inline constexpr std::string_view imageSizes[] = {"w342", "w780", "w1280"};
bool imageSize(std::string_view size);

// The path when it has the accepted form ("/", 4 to 64 of [A-Za-z0-9_-], ".jpg" or
// ".png"), else "". Every picture path from the database passes through it.
std::string imagePath(std::string_view path);

class FilmDatabase;

class Discovery {
 public:
  explicit Discovery(const FilmDatabase& films) : films_(films) {}

  // lang "he" asks in Hebrew; anything else in English. Without a key each answers "no
  // TMDB key" and asks nothing.
  Result<std::vector<Found>> search(const std::string& query, const std::string& lang,
                                    const std::string& tmdbKey) const;
  // The certification of one title ("movie" or "tv", else "unknown kind"); an empty label
  // when the database gives none.
  Result<Certification> cert(const std::string& kind, std::int64_t id, const std::string& tmdbKey) const;
  // One title in English, with the Hebrew title, overview and genres over it for "he".
  Result<FoundDetail> detail(const std::string& kind, std::int64_t id, const std::string& lang,
                             const std::string& tmdbKey) const;
  // A picture of the image server in one of imageSizes, whole.
  Result<std::string> picture(const std::string& size, const std::string& path) const;

 private:
  Result<FoundDetail> detailIn(const std::string& kind, std::int64_t id, const std::string& lang,
                               const std::string& tmdbKey) const;

  const FilmDatabase& films_;
};

}  // namespace vimbrel::meta
