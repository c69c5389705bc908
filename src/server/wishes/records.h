// The records of discovery and the wish list: wishlist.json's wishes and arrivals, the
// titles as the answers show them, and the request helpers the handlers share. Plain
// records and functions: no state, no lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.h"
#include "json/json.h"
#include "meta/discover.h"

namespace vimbrel::server {

// ---- wishlist.json ----------------------------------------------------------------------

// One wished title, as the film database described it when it was wished.
struct Wish {
  std::string kind;  // "movie" or "tv"
  std::int64_t id = 0;
  std::string title;    // in the language the wish was made in
  std::string titleEn;  // left out when empty or equal to title
  std::string orig;     // left out when empty or equal to title
  int year = 0;
  std::string overview;
  std::vector<std::string> genres;
  std::string cert;
  int age = 0;
  std::string imdb;
  std::string poster;    // the image server's path
  std::string backdrop;  // the image server's path
  std::string trailer;
  std::string lang;        // "he" or ""
  std::int64_t added = 0;  // Unix milliseconds
};
template <class F>
void fields(F& f, Wish& x) {
  f("kind", x.kind);
  f("id", x.id);
  f("title", x.title);
  f.omitEmptyIf(x.titleEn == x.title, "titleEn", x.titleEn);
  f.omitEmptyIf(x.orig == x.title, "orig", x.orig);
  f.omitEmpty("year", x.year);
  f.omitEmpty("overview", x.overview);
  f.omitEmpty("genres", x.genres);
  f.omitEmpty("cert", x.cert);
  f.omitEmpty("age", x.age);
  f.omitEmpty("imdb", x.imdb);
  f.omitEmpty("poster", x.poster);
  f.omitEmpty("backdrop", x.backdrop);
  f.omitEmpty("trailer", x.trailer);
  f.omitEmpty("lang", x.lang);
  f("added", x.added);
}

// A wished title that reached the library.
struct Arrival {
  std::string key;  // the library title's key
  std::string kind;
  std::int64_t id = 0;
  std::string title;
  std::int64_t at = 0;  // Unix seconds
  bool seen = false;
};
template <class F>
void fields(F& f, Arrival& x) {
  f("key", x.key);
  f("kind", x.kind);
  f("id", x.id);
  f("title", x.title);
  f("at", x.at);
  f.omitEmpty("seen", x.seen);
}

struct WishProfile {
  std::vector<Wish> wishes;      // in the order they were added
  std::vector<Arrival> arrived;  // in the order they arrived
};
template <class F>
void fields(F& f, WishProfile& x) {
  f.omitEmpty("wishes", x.wishes);
  f.omitEmpty("arrived", x.arrived);
}

// The file's root: profile key ("" for the anonymous viewer) -> its wishes.
struct WishData {
  int v = 1;
  std::map<std::string, WishProfile> profiles;
};
template <class F>
void fields(F& f, WishData& x) {
  f("v", x.v);
  f("profiles", x.profiles);
}

// How long an arrival is shown, and the most wishes a profile may hold.
inline constexpr std::int64_t arrivalSeconds = 14 * 24 * 3600;
inline constexpr std::size_t maxWishes = 300;

// ---- answers ------------------------------------------------------------------------------

// A title as the wish list and discovery answer with it; `poster` and `backdrop` are
// picture names for GET /api/art/{name}.
struct WishOut {
  std::string kind;
  std::int64_t id = 0;
  std::string title;
  std::string orig;
  int year = 0;
  std::string overview;
  std::vector<std::string> genres;
  std::string cert;
  std::string poster;
  std::string backdrop;
  std::string trailer;
  bool wished = false;
  std::int64_t added = 0;
};
template <class F>
void fields(F& f, WishOut& x) {
  f("kind", x.kind);
  f("id", x.id);
  f("title", x.title);
  f.omitEmpty("orig", x.orig);
  f.omitEmpty("year", x.year);
  f.omitEmpty("overview", x.overview);
  f.omitEmpty("genres", x.genres);
  f.omitEmpty("cert", x.cert);
  f.omitEmpty("poster", x.poster);
  f.omitEmpty("backdrop", x.backdrop);
  f.omitEmpty("trailer", x.trailer);
  f.omitEmpty("wished", x.wished);
  f.omitEmpty("added", x.added);
}

// ---- request helpers ----------------------------------------------------------------------

// "he" when the query parameter `lang` is exactly "he", else "".
std::string lang(const http::Request& r);
// The path values `kind` and `id`: ok when they name a film-database title
// (meta::validTitle).
struct KindID {
  std::string kind;
  std::int64_t id = 0;
  bool ok = false;
};
KindID kindIDOf(const http::Request& r);
// A film-database title as one text ("movie:78"): the key of the caches and of the
// wished titles.
std::string titleID(std::string_view kind, std::int64_t id);

// A wish made from a title's detail (without `added`).
Wish wishFrom(const meta::FoundDetail& d, const std::string& language);

}  // namespace vimbrel::server

