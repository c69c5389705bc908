// Discovery and the wish list: the records of wishlist.json and of the answers, the
// library index that tells whether a film-database title is in the library already, and
// the wish store with discovery's caches, rate table and picture names.
//
// Lock order: the server mutex, then the wish store's `mu`; the server mutex is never
// taken while `mu` is held, and neither is held while the film database is asked.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "http/request.h"
#include "http/response.h"
#include "json/json.h"
#include "media/library.h"
#include "meta/discover.h"
#include "meta/store.h"
#include "server/tv_allow.h"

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
void toJson(json::Writer& w, const Wish& x);
void fromJson(json::Reader& r, Wish& x);

// A wished title that reached the library.
struct Arrival {
  std::string key;  // the library title's key
  std::string kind;
  std::int64_t id = 0;
  std::string title;
  std::int64_t at = 0;  // Unix seconds
  bool seen = false;
};
void toJson(json::Writer& w, const Arrival& x);
void fromJson(json::Reader& r, Arrival& x);

struct WishProfile {
  std::vector<Wish> wishes;      // in the order they were added
  std::vector<Arrival> arrived;  // in the order they arrived
};
void toJson(json::Writer& w, const WishProfile& x);
void fromJson(json::Reader& r, WishProfile& x);

// The file's root: profile key ("" for the anonymous viewer) -> its wishes.
struct WishData {
  int v = 1;
  std::map<std::string, WishProfile> profiles;
};
void toJson(json::Writer& w, const WishData& x);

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
void toJson(json::Writer& w, const WishOut& x);

// ---- the library index ----------------------------------------------------------------

struct LibTitle {
  std::string key;
  bool show = false;
  std::vector<std::string> names;  // the library's name first, then the record's title
  int year = 0;                    // 0 when unknown
};

// Whether a film-database title, by one of its names, is this library title: the same
// words in a year at most one apart (or either year unknown), or for two known years a
// title of the same words in another order or with words added (sameTitle), within one
// year for a series and in the same year for a film.
bool titleMatch(bool series, const std::vector<std::string>& words, std::string_view name, int year,
                const LibTitle& title);

// The library's titles, made for answering `find` quickly; built whole, then only read.
struct LibIndex {
  std::chrono::steady_clock::time_point made;
  std::uint64_t gen = 0;   // the metadata store's generation it was built at
  std::size_t count = 0;   // the library items it was built from
  // The library's own change count: a scan that replaces one title by another keeps the
  // count of items as it was.
  std::uint64_t libGen = 0;
  std::map<std::int64_t, std::string> tmdb;  // films only
  std::map<std::string, std::string> imdb;   // films and series
  std::map<std::string, std::vector<const LibTitle*>> byWord;  // into `titles`
  std::map<std::string, LibTitle> titles;
  std::set<std::string> showKey;

  LibIndex() = default;
  // byWord points into titles: an index is never copied.
  LibIndex(const LibIndex&) = delete;
  LibIndex& operator=(const LibIndex&) = delete;

  // The key of the library title that the film-database title is, or "".
  std::string find(std::string_view kind, std::int64_t id, std::string_view imdbID, int year,
                   const std::vector<std::string>& names) const;
};

// What the index is built from: the library's items in list order, and the metadata
// store's identities (every record not marked missing).
using IdentVisitor = std::function<void(const std::string& key, const meta::Ident& ident)>;
std::shared_ptr<LibIndex> buildLibIndex(const std::vector<media::Item>& items,
                                        const std::function<void(const IdentVisitor&)>& idents);

// ---- the film database, as discovery asks it --------------------------------------------

// The questions of discovery, and its clocks. An unset member is the metadata store's
// own (Discover, DiscoverDetail, DiscoverCert, FetchImage, Idents), or the system's
// clock; tests stand in for them.
struct DiscoverParts {
  std::function<Result<std::vector<meta::Found>>(const std::string& query, const std::string& lang,
                                                 const std::string& tmdbKey)>
      search;
  std::function<Result<meta::FoundDetail>(const std::string& kind, std::int64_t id, const std::string& lang,
                                          const std::string& tmdbKey)>
      detail;
  std::function<Result<meta::Certification>(const std::string& kind, std::int64_t id, const std::string& tmdbKey)>
      cert;
  std::function<Result<std::string>(const std::string& size, const std::string& path)> picture;
  std::function<void(const IdentVisitor& visit)> idents;
  // The caches' and the rate table's clock, and Unix milliseconds now (when a wish was
  // made; an arrival's time is its second).
  std::function<std::chrono::steady_clock::time_point()> clock;
  std::function<std::int64_t()> nowMs;
};

// ---- the wish store -----------------------------------------------------------------------

struct FoundCache {
  std::chrono::steady_clock::time_point at;
  std::vector<meta::Found> list;  // the database's order, unfiltered
};
struct DetailCache {
  std::chrono::steady_clock::time_point at;
  meta::FoundDetail d;
};
struct CertCache {
  std::chrono::steady_clock::time_point at;
  std::string cert;  // "" when the title has no certification
  int age = 0;
  bool failedAt = false;  // the question failed
};
// What a picture name stands for.
struct WishArt {
  std::string size;
  std::string path;
  std::string kind;
  std::int64_t id = 0;
};

inline constexpr std::size_t maxFound = 300;
inline constexpr std::size_t maxDetails = 300;
inline constexpr std::size_t maxCerts = 5000;
inline constexpr std::size_t maxArt = 6000;
inline constexpr auto foundFor = std::chrono::minutes(10);
inline constexpr auto detailFor = std::chrono::hours(1);
inline constexpr auto certFor = std::chrono::hours(24);
inline constexpr auto certFailedFor = std::chrono::seconds(60);
inline constexpr auto indexFor = std::chrono::seconds(60);

// "w", 16 hex digits of the SHA-1 of size and path, ".jpg"; "" for an empty path or a
// size the image server is not asked for.
std::string wishArtFile(std::string_view size, std::string_view path);

struct WishStore {
  // Guards every field but the picture locks.
  std::mutex mu;
  std::string path;  // wishlist.json; "" keeps the list in memory only
  WishData data;
  std::map<std::string, FoundCache> found;
  std::map<std::string, DetailCache> details;
  std::map<std::string, CertCache> certs;
  std::map<std::string, WishArt> art;
  CallTimes calls;
  std::shared_ptr<const LibIndex> index;
  // The file could not be read, or its bytes could not be kept aside: it is never
  // written over in this run.
  bool keepFile = false;
  // Moves when an arrival comes, is seen, or runs out (the library answer's cache).
  std::uint64_t gen = 0;
  std::size_t expired = 0;  // arrivals past their days at the last count

  // One lock per picture name being fetched, so that one slow picture holds up no other
  // and two requests for the same missing one fetch it once.
  std::mutex fetchMu;  // guards `fetching`
  std::map<std::string, std::shared_ptr<std::mutex>> fetching;

  // Callers hold mu.
  void save();
  WishOut out(const Wish& w);
  // The profile's wishes as titleID names them.
  std::set<std::string> wishedIDs(const std::string& profileKey) const;
  std::string noteArt(const std::string& size, const std::string& path, const std::string& kind, std::int64_t id);
  // The picture names of every wish of every profile.
  std::map<std::string, WishArt> wishesArt() const;
};

// The form of a wish picture's name ("w", 16 lower-case hex digits, ".jpg").
bool wishArtName(std::string_view name);
// Serves a picture file as a static file (ranges, conditional requests); 404 when it is
// not there (art.cpp).
void serveArtFile(http::Request& r, http::ResponseWriter& w, const std::string& path, const std::string& name);
// The same from a descriptor opened before, which it closes.
void serveArtFd(http::Request& r, http::ResponseWriter& w, int fd, const std::string& name);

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
