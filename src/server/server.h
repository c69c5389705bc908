// The server object: it holds every store and serves every route. Each subsystem adds
// its store as a field and its handlers as operations; the route table (routes.cpp)
// registers them all. One object per process, made by New at start and never replaced.
#pragma once

#include <condition_variable>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "devices/store.h"
#include "http/handler.h"
#include "imdb/store.h"
#include "json/json.h"
#include "media/library.h"
#include "profiles/profiles.h"
#include "profiles/userdata.h"
#include "server/config.h"
#include "server/library_answer.h"
#include "server/ages.h"
#include "server/limits.h"
#include "server/lookup.h"
#include "server/recap.h"
#include "server/refresh.h"
#include "server/seams/clock.h"
#include "server/seams/friend_titles.h"
#include "server/seams/item_access.h"
#include "server/seams/limit_flag.h"
#include "server/seams/now_playing.h"
#include "server/seams/private_positions.h"
#include "server/seams/settings.h"
#include "server/seams/viewers.h"
#include "server/seams/watch_log.h"
#include "server/iteminfo.h"
#include "server/settings.h"
#include "server/stats.h"
#include "server/viewers/viewers.h"
#include "server/watched.h"
#include "server/wishes.h"
#include "web/files.h"

namespace vimbrel::meta {
class Store;
}

namespace vimbrel::server {

struct Features;

// The running version: a release's date version (year.month.day.hourminute) or the
// build's date stamp, set at build time.
extern const char* const Version;
// The -addr value of this run (set by start-up once the data folder is known).
std::string Addr();
void setAddr(std::string addr);

// The remote-access entry that apps read: where to reach the server from outside, and
// the certificate pin ("" when the certificate needs none).
struct AppEntry {
  std::string url;
  std::string pin;
};
void toJson(json::Writer& w, const AppEntry& e);

// A signal that is raised once and stays raised.
class Latch {
 public:
  void raise();
  bool raised() const;
  void wait() const;
  // Waits until raised; false when `stop` was requested first.
  bool wait(std::stop_token stop) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable_any cv_;
  bool up_ = false;
};

// What the server reads of parts that are not built into it yet, or that tests stand in
// for. Each has a harmless default.
struct ServerParts {
  const web::Files* web = nullptr;  // the page files; the embedded ones by default
  // The home-network listener addresses ("http://ip:port"), empty while that access is off.
  std::function<std::vector<std::string>()> lanAddresses;
  // The remote-access entry for apps, absent while remote access has no address.
  std::function<std::optional<AppEntry>()> remoteForApps;
  // The quit sequence that POST /api/quit runs after its answer (start-up gives it).
  std::function<void()> quit;
  // Switches the home-network listeners on or off (the "lan" setting); "no home-network
  // address found on this computer" and the like when it cannot.
  std::function<Result<void>(bool on)> setLAN;
  // Switches remote access on or off after a settings change.
  std::function<void(bool on)> setRemote;
  // Pairing's share invites, television tickets and connect code.
  devices::PairingParts pairing;
  // The steps of the library refresh that belong to other parts (see refresh.h).
  RefreshSteps refresh;
  // The blocks of the settings answer that belong to other parts (see settings.h).
  SettingsParts settings;
  // The folder watcher: watches one folder until `stop`, calling `changed` on every
  // change; an error when it cannot watch. Absent: the inotify watcher (media/watch.h).
  std::function<Result<void>(const std::string& folder, std::stop_token stop, std::function<void()> changed)>
      watchFolder;
  // The clock of every feature (the device store's too); tests stand in for it.
  const Clock* clock = &systemClock();
  // ---- Recap videos ----
  // How long one video-site search may take (tests shorten it).
  std::chrono::milliseconds recapSearchTime = recapSearchDeadline;

  // Private folders, until their store is built: whether the request may use the
  // private item (unset: never).
  std::function<bool(const http::Request&, std::string_view id)> privateOK;

  // ---- What the viewers reach of other parts (viewers/viewers.h); tests stand in ----
  // The private items' positions. Absent: none kept (NullPrivatePositions).
  PrivatePositions* privatePositions = nullptr;
  // Now playing. Absent: nothing noted, nobody stopped (NullNowPlaying).
  NowPlaying* nowPlaying = nullptr;
  // The watch time of the position reports. Absent: the server's watched history.
  WatchLog* watchLog = nullptr;
  // A deleted profile's entries going, and the last profile's hand-over. Absent: the
  // server's watched history and the wish store.
  ProfileMoves* watchedMoves = nullptr;
  ProfileMoves* wishMoves = nullptr;
  // Told, beside the age store, whether some profile has an age level. Absent: only the
  // age store is.
  LimitFlag* alsoLimited = nullptr;
  // The friends' titles that My List and Continue Watching may take. Absent: no friend
  // (NullFriendTitles).
  FriendTitles* friendTitles = nullptr;
  // The friend hub: whether a connected or checking friend has this item ID or title key,
  // and whether the request's age limit may see a title known only from a friend. Unset:
  // no hub, nothing is known.
  std::function<bool(std::string_view key)> friendKeyKnown;
  std::function<bool(const AgeLimit* limit, std::string_view key)> friendKeyOK;
  // Age limits: whether a limited request may see the item. Unset: never, so a limited
  // request sees nothing whose age it cannot prove.
  std::function<bool(const AgeLimit&, const media::Info&)> ageOK;
  // The library answer's blocks that belong to other parts (library_answer.h).
  LibraryParts library;
  // The age limits' picture gate: may this request see the artwork of this name (the
  // request carries its age limit). Unset: yes.
  std::function<bool(const http::Request& r, std::string_view name)> artAllowed;
  // The watched history's timed flush runs this long after the first change that
  // watched.json lacks. `watchedLater`, when set, is handed that flush instead of a server
  // task that waits (tests run it when their clock says so); it is called with the server
  // mutex held and must not run the flush there.
  std::chrono::milliseconds watchedFlushAfter{std::chrono::seconds(20)};
  std::function<void(std::function<void()> flush)> watchedLater;
  // The viewing statistics' reads of the metadata store and the age rules (stats.h).
  StatsParts stats;

  // ---- Discovery and the wish list ----
  // The film-database questions of discovery and its clocks (wishes.h).
  DiscoverParts discover;
};


// Until every feature owns its state the server answers the settings' and the item
// access's questions itself.
class Server : public ConfigSource, public ItemAccess {
 public:
  using Parts = ServerParts;

  // A server with no data folder, for route tests.
  Server();
  explicit Server(Parts parts);
  ~Server();

  // Builds the server over its data folder: cache folders, then every store in order.
  // The only error is a cache folder that cannot be made.
  static Result<std::unique_ptr<Server>> New(const std::string& dataDir, std::string subCP, int port,
                                             const web::Files& web, const Config& cfg, Parts parts = {});

  // A copy of the configuration, taken under the server mutex.
  Config config() const override;
  std::string filmDatabaseKey() const override;
  // The "pairing" setting alone (the guard asks it often; a copy of all would cost more).
  bool pairingOn() const;

  // Builds a new route table behind the front's wrappers (compression, the shield, age
  // limits); each listener gets its own.
  http::Handler Handler();
  // The route table alone, without the front's wrappers (benchmarks compare the two).
  http::Handler Routes();
  // The loopback listener's handler: the route table as Handler builds it, no device check.
  http::Handler LocalHandler() { return Handler(); }
  // The request guard in front of a listener's route table: `outside` for the remote-access
  // listener, whose callers always need a paired device.
  http::Handler guardFor(bool outside, http::Handler next);
  http::Handler guard(http::Handler next) { return guardFor(false, std::move(next)); }
  http::Handler guardOutside(http::Handler next) { return guardFor(true, std::move(next)); }

  devices::Store& devices() { return *devices_; }
  // The metadata store over meta.json and art/ of the data folder; none in a server
  // without a data folder.
  meta::Store* metaStore() { return meta_.get(); }

  // ---- Profiles, sessions and user data (viewers/) ----
  Viewers& viewers() { return *viewers_; }
  const Viewers& viewers() const { return *viewers_; }

  // ---- Access to items (access.cpp) ----
  // Whether the request may watch the item: its age limit allows it, and a guest device
  // that lists folders gets only what lies in them.
  bool mayWatch(const http::Request& r, const media::Info& item) const override;
  // The item is the private library's own record for its ID.
  bool isPrivate(const media::Info& item) const;
  // Where the item routes find their items: the main library, the private library (with
  // the private check), and mayWatch.
  ItemSources itemSources();

  // The main library (the media folders without the private ones) and the private one.
  media::Library& library() { return *lib_; }
  media::Library& privateLibrary() { return *priv_; }

  // ---- The watched history (watched_flush.cpp) and the viewing statistics (stats.cpp) ----
  // The server's own history, behind ServerParts::watchLog and watchedMoves when those
  // are absent: records a counted stretch of watch time; moves a profile's days to another
  // key, or drops them ("-"); both take the server mutex themselves (the viewers call them
  // with their own lock held, which comes first). Removes titles from every day (true when
  // something went), server mutex held.
  void noteWatched(const std::string& profileKey, const std::string& titleKey, std::int64_t time, double seconds);
  void moveWatched(const std::string& from, const std::string& to);
  bool forgetWatchedKeys(const std::set<std::string>& keys);
  // Writes the history to watched.json when it holds changes the file lacks, after any
  // flush already writing: on return every change made before the call is on disk, or
  // its failure logged ("save watched: %v"). Both quit sequences and the update restart
  // call it. Takes the server mutex itself.
  void flushWatched();
  // A copy of the history, taken under the server mutex.
  WatchedData watchedHistory() const;
  // A profile's statistics for a range at Unix time `now` (statsFor).
  StatsAnswer statsFor(const std::string& profileKey, std::string_view range, std::int64_t year, std::int64_t now);

  // The library refresh, run to its end on the caller's thread (see refresh.h).
  void Refresh();
  // Starts a refresh in the background. While the tools are missing one started run
  // waits for them and absorbs the later starts.
  void startRefresh();
  // Starts the folder watchers on the configured media folders.
  void WatchFolders();
  // Replaces the running folder watchers with one per folder.
  void watchFolders(const std::vector<std::string>& folders);

  const std::string& dataDir() const { return dataDir_; }
  const std::string& subCP() const { return subCP_; }

  // Run before the process quits or restarts (removes the tray icon); may be unset.
  std::function<void()> OnQuit;
  // Raised once FFmpeg and FFprobe are usable.
  Latch toolsReady;
  // Raised once the start-time clean-up of discovery pictures has run.
  Latch wishArtPruned;

  void handleAddresses(http::Request& r, http::ResponseWriter& w);
  void handleMetric(http::Request& r, http::ResponseWriter& w);
  void handleClientError(http::Request& r, http::ResponseWriter& w);
  void handleQuit(http::Request& r, http::ResponseWriter& w);
  void handlePair(http::Request& r, http::ResponseWriter& w);
  void handleForgetDevice(http::Request& r, http::ResponseWriter& w);
  void handleRescan(http::Request& r, http::ResponseWriter& w);
  void handleGetConfig(http::Request& r, http::ResponseWriter& w);
  void handleSetConfig(http::Request& r, http::ResponseWriter& w);
  void handleBrowse(http::Request& r, http::ResponseWriter& w);
  void handleLibrary(http::Request& r, http::ResponseWriter& w);
  void handleInfo(http::Request& r, http::ResponseWriter& w, const media::Info& item);
  void handleFileInfo(http::Request& r, http::ResponseWriter& w, const media::Info& item);
  void handleArt(http::Request& r, http::ResponseWriter& w);

  // ---- The lookup switch (lookup.cpp) and the manual match (match.cpp) ----
  // May the title key be looked up online: no while "noLookup" is on, or while an item
  // of the title lies under a folder of "noLookupDirs" (known from a set of blocked keys
  // rebuilt at most every lookupCacheFor).
  bool lookupAllowed(std::string_view key);
  bool lookupAllowedInfo(const media::Info& item);
  // Drops the blocked set: after a library scan and after a settings change.
  void lookupReset();
  // Moves at every lookupReset (the library answer's cache).
  std::uint64_t lookupGeneration() const { return lookup_.gen.load(); }
  TitleKind matchKind(std::string_view key) const;
  void handleLookupForget(http::Request& r, http::ResponseWriter& w);
  void handleMatchSearch(http::Request& r, http::ResponseWriter& w);
  void handleMatchPick(http::Request& r, http::ResponseWriter& w);

  // ---- Age rules and limits (ages.cpp, ages_handlers.cpp, limits.cpp) ----
  AgeStore& ages() { return *ages_; }
  const AgeStore& ages() const { return *ages_; }
  // The certification and retry loop; runs until `stop` (start-up: for the process's life).
  // `timing` gives its waits (tests shorten them); its work is the server's own.
  void RunRatings(std::stop_token stop = {}, RatingsLoop timing = {});
  void handleAges(http::Request& r, http::ResponseWriter& w);
  void handleSetAges(http::Request& r, http::ResponseWriter& w);
  void handleStats(http::Request& r, http::ResponseWriter& w);

  // ---- Discovery and the wish list (wishes.h; wish_store.cpp, lib_index.cpp,
  // wish_arrivals.cpp, discover_handlers.cpp, wishlist_handlers.cpp, wish_art.cpp) ----
  wishStore& wishes() { return *wish_; }
  // Discovery and the wish list are on: lookups are not switched off and a film-database
  // key is in force; for a request, also not a guest's.
  bool wishOn() const;
  bool wishFor(const http::Request& r) const;
  // One more film-database question of the request's device is allowed (30 a minute).
  bool discoverAllowed(const http::Request& r);
  // A title's certification from the cache, asked when `ask` and not known; known is
  // false when none is at hand or the last question failed.
  std::pair<certCache, bool> certOf(const std::string& kind, std::int64_t id, bool ask);
  void noteCert(const std::string& kind, std::int64_t id, const std::string& cert, int age);
  // The results whose certification the limit allows, in order.
  std::vector<meta::Found> withinLimit(const AgeLimit& limit, const std::vector<meta::Found>& list);
  // A title's detail, cached, rate-limited and hidden from a limit it does not meet:
  // the detail and 200, or none and 429, 502 or 404.
  std::pair<std::optional<meta::FoundDetail>, int> detail(const http::Request& r, const std::string& kind,
                                                           std::int64_t id);
  void serveWishArt(http::ResponseWriter& w, http::Request& r, const std::string& name);
  // Deletes the pictures that no wish uses and that are older than 7 days.
  void pruneWishArt();
  // Reads wishlist.json of the data folder (New does, once).
  void loadWishes();
  // Moves a profile's wishes and arrivals to another key, or drops them ("-"); called
  // with the viewers' lock held.
  void moveWishes(const std::string& from, const std::string& to);
  // The library index, built again when the library's item count or the metadata
  // generation changed, or after 60 s.
  std::shared_ptr<const server::libIndex> libIndex();
  // Takes wished titles that are in the library now off the wish lists as arrivals.
  void checkWishArrivals();
  // The profile's arrivals of the last 14 days whose titles are shown.
  std::vector<arrival> arrivalsFor(const std::string& profileKey,
                                   const std::function<bool(std::string_view key)>& shown);
  std::uint64_t wishGeneration();
  void handleDiscover(http::Request& r, http::ResponseWriter& w);
  void handleDiscoverTitle(http::Request& r, http::ResponseWriter& w);
  void handleWishlist(http::Request& r, http::ResponseWriter& w);
  void handleWish(http::Request& r, http::ResponseWriter& w);
  void handleUnwish(http::Request& r, http::ResponseWriter& w);
  void handleWishSeen(http::Request& r, http::ResponseWriter& w);

  // ---- Recap videos (recap.cpp) ----
  // GET /api/recap: the recap videos of a show's season (show, season).
  void handleRecap(http::Request& r, http::ResponseWriter& w);
  // The main library's spelling of the show, when some item of it (letter case aside)
  // is one the request may watch; the request's own spelling when the library has it.
  std::optional<std::string> showKnown(const http::Request& r, std::string_view show) const;

 private:
  // The features the route table binds its rows to (routes.cpp).
  Features features();

  std::unique_ptr<wishStore> wish_ = std::make_unique<wishStore>();
  // Puts the wish store behind the hooks of the refresh, the library answer and the
  // profile delete, and the metadata store behind discovery's questions, where unset.
  void wireWishes();
  // The film-database key in force, from a fresh copy of the configuration.
  std::string tmdbKeyNow() const;
  std::chrono::steady_clock::time_point wishClock() const;
  std::int64_t wishNowMs() const;

  Parts parts_;
  std::string dataDir_;
  std::string subCP_ = "CP1255";
  int port_ = 0;
  // The server mutex: guards cfg_ (and, as they come, the watched history and the recap
  // cache).
  mutable std::mutex mu_;
  Config cfg_;
  std::unique_ptr<devices::Store> devices_;
  std::unique_ptr<media::Library> lib_;
  std::unique_ptr<media::Library> priv_;
  std::unique_ptr<meta::Store> meta_;
  // Installs the metadata store's parts in the refresh, the settings and the library
  // answer, where the caller left them unset (server.cpp).
  void wireMeta();
  // The IMDb ratings (imdb.json); the refresh's rating step and the library answer read it.
  std::shared_ptr<imdb::Store> ratings_;
  // The lookup switch's set of blocked title keys (lookup.cpp).
  struct LookupCache {
    std::mutex mu;
    std::chrono::steady_clock::time_point at;           // under mu: when the set was built
    std::optional<std::set<std::string, std::less<>>> blocked;  // under mu; absent: not built
    std::atomic<std::uint64_t> gen{0};
  };
  LookupCache lookup_;
  // The age rules, the device notes and the art gate (ages.h).
  std::unique_ptr<AgeStore> ages_;
  // Makes the age store and puts it behind the age hooks that no test stands in for.
  void wireAges();
  // The library answer's cache (library_answer.cpp).
  struct AnswerCache;
  std::shared_ptr<AnswerCache> answers_;
  // The watched history with its flush state, and the statistics' view of the libraries
  // (history_state.h).
  struct History;
  std::shared_ptr<History> history_;
  void startWatched();
  void loadWatched();
  void saveWatchedLater();  // server mutex held
  void flushWatchedNow(bool timed);
  StatsInput statsInputOf(const std::string& profileKey, std::string_view from, std::string_view to,
                          bool allTime) const;
  std::shared_ptr<const StatsLibrary> statsLibrary();
  // The folder watchers, the quiet-refresh task and the background refresh runs (see
  // refresh.h); the destructor ends them first.
  std::unique_ptr<Watching> watching_;

  // The parts the viewers reach (server.cpp): the adapters over the server's watched
  // history, wish store, age store and tasks, and the Null parts not built yet. Before
  // viewers_, which uses them, so that it goes first.
  struct ViewerParts;
  std::unique_ptr<ViewerParts> viewerParts_;
  // The private items' positions (the item answer and the private library's moves read
  // them too).
  PrivatePositions& privatePositions();
  // Profiles, sessions and user data, made over the libraries and the data folder (the
  // constructor's in memory, New's again over the data folder).
  std::unique_ptr<Viewers> viewers_;
  std::unique_ptr<Viewers> makeViewers();

  // The refresh, ending early once `stop` is requested (the server is going away).
  void refresh(std::stop_token stop);
  // Its steps after the wait for the tools.
  void refreshSteps(std::chrono::system_clock::time_point began, std::stop_token stop);
  void rate();
  void refreshWhenQuiet(std::stop_token stop);

  // ---- Recap videos (recap.cpp) ----
  // The cache; its entries and search counts under mu_.
  RecapCache recaps_;
  // Reads recaps.json and recaps.times.json (New); writes both from the cache as it is
  // now; empties the cache (the settings' emptyRecapCache, mu_ held); removes both files.
  void loadRecaps();
  void saveRecaps();
  void emptyRecaps();
  void forgetRecapFiles();
};

}  // namespace vimbrel::server
