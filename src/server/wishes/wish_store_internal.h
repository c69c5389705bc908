// The state of discovery and the wish list behind its lock: wishlist.json as loaded, the
// caches of the film database's answers, the rate table, the picture names and the
// library index. Only the feature's own files (and its tests) include this header; the
// rest of the server reaches the wish list through the Wishes class (wishes.h).
//
// Thread-safety: `mu` guards every field but the picture locks, and the store's own
// functions are called with it held; `fetchMu` guards `fetching` alone and is never held
// while another lock is taken.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "meta/discover.h"
#include "server/tv_allow.h"
#include "server/wishes/lib_index.h"
#include "server/wishes/records.h"

namespace vimbrel::server {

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
  Mutex mu;
  std::string path GUARDED_BY(mu);  // wishlist.json; "" keeps the list in memory only
  WishData data GUARDED_BY(mu);
  std::map<std::string, FoundCache> found GUARDED_BY(mu);
  std::map<std::string, DetailCache> details GUARDED_BY(mu);
  std::map<std::string, CertCache> certs GUARDED_BY(mu);
  std::map<std::string, WishArt> art GUARDED_BY(mu);
  CallTimes calls GUARDED_BY(mu);
  std::shared_ptr<const LibIndex> index GUARDED_BY(mu);
  // The file could not be read, or its bytes could not be kept aside: it is never
  // written over in this run.
  bool keepFile GUARDED_BY(mu) = false;
  // Moves when an arrival comes, is seen, or runs out (the library answer's cache).
  std::uint64_t gen GUARDED_BY(mu) = 0;
  std::size_t expired GUARDED_BY(mu) = 0;  // arrivals past their days at the last count

  // One lock per picture name being fetched, so that one slow picture holds up no other
  // and two requests for the same missing one fetch it once.
  Mutex fetchMu;
  std::map<std::string, std::shared_ptr<std::mutex>> fetching GUARDED_BY(fetchMu);

  // Reads wishlist.json at `file` ("" keeps the list in memory only) into this store,
  // which is empty: a damaged file is kept aside, or when it cannot be, never written
  // over in this run (keepFile).
  void load(std::string file) REQUIRES(mu);
  // Writes wishlist.json from `data` (nothing to write for a list kept in memory only);
  // the error, also logged as "save wishlist: %v", when the file is kept (keepFile), the
  // encoding fails or the write does.
  Result<void> save() REQUIRES(mu);
  // A change of the wish list: `fn` changes `data` and says whether it changed anything;
  // a change is saved at once, and one that cannot be saved is taken back whole, so that
  // no answer tells of a wish that a restart would lose. The save's error, if any.
  template <class F>
  Result<void> change(F&& fn) REQUIRES(mu) {
    WishData before = data;
    if (!fn(data)) return {};
    Result<void> saved = save();
    if (!saved) data = std::move(before);
    return saved;
  }
  WishOut out(const Wish& w) REQUIRES(mu);
  // The profile's wishes as titleID names them.
  std::set<std::string> wishedIDs(const std::string& profileKey) const REQUIRES(mu);
  std::string noteArt(const std::string& size, const std::string& path, const std::string& kind, std::int64_t id)
      REQUIRES(mu);
  // The picture names of every wish of every profile.
  std::map<std::string, WishArt> wishesArt() const REQUIRES(mu);
};

}  // namespace vimbrel::server
