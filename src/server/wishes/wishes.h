// Discovery and the wish list: searching the film database for any film or series and
// seeing one in detail (GET /api/discover, GET /api/discover/{kind}/{id}), each profile's
// wish list (GET and POST /api/wishlist, DELETE /api/wishlist/{kind}/{id}, POST
// /api/wishlist/seen), the arrivals of wished titles in the library, and discovery's
// pictures (GET /api/art/{name} for the names wishArtName accepts).
//
// It owns wishlist.json and the wishes loaded from it, the caches of the film database's
// answers, the per-device rate table, the picture names with their files in wishart/ of
// the data folder, and the library index (lib_index.h). It reads the settings
// (ConfigSource: whether lookups are on, the film-database key in force), the viewers
// (ViewerLookup: the request's profile), the main library, the film database and the
// metadata store (DiscoverySource) and the clock. A change of a wish list is written to
// wishlist.json before it is answered; one that cannot be written is taken back and
// answered 500.
//
// Thread-safety: every public member is safe from any thread. The state is behind the
// store's lock (`mu`, wish_store_internal.h); each picture name being fetched or cleaned
// up has a lock of its own.
//
// Lock order: the viewers' lock before `mu`: a profile delete
// moves the wishes with it held (moveProfile). A picture name's lock before `mu`. While
// `mu` is held nothing outside the wish list is called (but the library answer's `shown`,
// a look into its own set); `mu` is never held while the film database is asked, the
// library is read, or the settings and the viewers are asked, and the film database is
// never asked with the viewers' lock held.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/request.h"
#include "http/response.h"
#include "media/library.h"
#include "meta/discover.h"
#include "server/latch.h"
#include "server/ages/limits.h"
#include "server/seams/clock.h"
#include "server/seams/picture_shelf.h"
#include "server/seams/settings.h"
#include "server/seams/viewers.h"
#include "server/seams/wish_arrivals.h"
#include "server/seams/wish_shelf.h"
#include "server/wishes/discovery_source.h"
#include "server/wishes/lib_index.h"
#include "server/wishes/records.h"

namespace vimbrel::server {

struct WishStore;
struct CertCache;

// The form of a wish picture's name ("w", 16 lower-case hex digits, ".jpg").
bool wishArtName(std::string_view name);

class Wishes final : public ProfileMoves, public WishShelf, public PictureShelf, public WishArrivals {
 public:
  // Reads wishlist.json of the data folder ("" keeps the list in memory only). Every
  // reference outlives this.
  Wishes(const Clock& clock, const ConfigSource& settings, ViewerLookup& viewers, DiscoverySource& discovery,
         media::Library& library, std::string dataDir);
  ~Wishes() override;
  Wishes(const Wishes&) = delete;
  Wishes& operator=(const Wishes&) = delete;

  void handleDiscover(http::Request& r, http::ResponseWriter& w);
  void handleDiscoverTitle(http::Request& r, http::ResponseWriter& w);
  void handleWishlist(http::Request& r, http::ResponseWriter& w);
  void handleWish(http::Request& r, http::ResponseWriter& w);
  void handleUnwish(http::Request& r, http::ResponseWriter& w);
  void handleWishSeen(http::Request& r, http::ResponseWriter& w);
  // A picture of discovery or the wish list, fetched from the image server on first use
  // (the art route hands it the names wishArtName accepts).
  void serveArt(http::Request& r, http::ResponseWriter& w, const std::string& name) override;

  // ProfileMoves: moves a profile's wishes and arrivals to another key, or drops them
  // ("-"); called with the viewers' lock held.
  void moveProfile(const std::string& from, const std::string& to) override;

  // WishShelf: offered while on() and not to a guest; the profile's arrivals of the last
  // 14 days whose titles are shown.
  bool offeredTo(const http::Request& r) const override;
  std::vector<JSONText> arrivalsFor(const std::string& profileKey,
                                    const std::function<bool(std::string_view key)>& shown) override;
  std::uint64_t generation() override;

  // WishArrivals: takes wished titles that are in the library now off the wish lists as
  // arrivals (after each metadata sync and each manual match).
  void checkArrivals() override;
  // The library index, built again when the library's item count or change count or the
  // metadata generation changed, or after 60 s.
  std::shared_ptr<const LibIndex> index();
  // Deletes the pictures that no wish uses and that are older than 7 days.
  void pruneArt();
  // Raised once the start-time clean-up of the pictures has run (Server::create runs it in
  // the background).
  Latch artPruned;

  // The state behind the lock, for tests (hold store().mu).
  WishStore& store() { return *store_; }

 private:
  // Discovery and the wish list are on: lookups are not switched off and a film-database
  // key is in force.
  bool on() const;
  // The profile's arrivals of the last 14 days whose titles are shown.
  std::vector<Arrival> arrivalsOf(const std::string& profileKey,
                                  const std::function<bool(std::string_view key)>& shown);
  // One more film-database question of the request's device is allowed (30 a minute).
  bool discoverAllowed(const http::Request& r);
  // A title's certification from the cache, asked when `ask` and not known; known is
  // false when none is at hand or the last question failed.
  std::pair<CertCache, bool> certOf(const std::string& kind, std::int64_t id, bool ask);
  void noteCert(const std::string& kind, std::int64_t id, const std::string& cert, int age);
  // The results whose certification the limit allows, in order.
  std::vector<meta::Found> withinLimit(const AgeLimit& limit, const std::vector<meta::Found>& list);
  // A title's detail, cached, rate-limited and hidden from a limit it does not meet:
  // the detail and 200, or none and 429, 502 or 404.
  std::pair<std::optional<meta::FoundDetail>, int> detail(const http::Request& r, const std::string& kind,
                                                           std::int64_t id);

  const Clock& clock_;
  const ConfigSource& settings_;
  ViewerLookup& viewers_;
  DiscoverySource& discovery_;
  media::Library& library_;
  const std::string dataDir_;
  std::unique_ptr<WishStore> store_;
};

}  // namespace vimbrel::server
