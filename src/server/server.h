// The server object: the composition root. It makes every store and every feature and
// hands each the narrow interfaces it needs; the route table (routes.cpp) binds its rows
// to the features' handlers. One object per process, made by New at start and never
// replaced.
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
#include "meta/stand_ins.h"
#include "profiles/profiles.h"
#include "profiles/userdata.h"
#include "server/endpoints/endpoints.h"
#include "server/front/guard.h"
#include "server/latch.h"
#include "server/library/library_answer.h"
#include "server/library/refresher.h"
#include "server/ages/ages.h"
#include "server/ages/limits.h"
#include "server/recaps/recaps.h"
#include "server/library/refresh.h"
#include "server/seams/age_gate.h"
#include "server/seams/clock.h"
#include "server/seams/friends.h"
#include "server/seams/item_access.h"
#include "server/seams/limit_flag.h"
#include "server/seams/lookup_switch.h"
#include "server/seams/now_playing.h"
#include "server/seams/null_backups.h"
#include "server/seams/null_connect_service.h"
#include "server/seams/null_friends.h"
#include "server/seams/null_guest_shares.h"
#include "server/seams/null_home_network.h"
#include "server/seams/null_imports.h"
#include "server/seams/null_private_folders.h"
#include "server/seams/null_quit_sequence.h"
#include "server/seams/null_remote_access.h"
#include "server/seams/null_updates.h"
#include "server/seams/private_positions.h"
#include "server/seams/program_keys.h"
#include "server/seams/viewers.h"
#include "server/seams/viewing_records.h"
#include "server/seams/watch_log.h"
#include "server/front/iteminfo.h"
#include "server/settings/config.h"
#include "server/settings/settings.h"
#include "server/version.h"
#include "server/viewers/viewers.h"
#include "web/files.h"

namespace vimbrel::meta {
class Metadata;
}

namespace vimbrel::server {

struct Features;
class DiscoverySource;
class ItemAccessOfLibraries;
class LibraryApi;
class Later;
class ProfileHides;
class TitleRecords;
class WatchHistory;
class WatchLog;
class Wishes;

// The -addr value of this run (set by start-up once the data folder is known).
std::string addr();
void setAddr(std::string addr);

// What the settings read of parts that are not built yet (settings/settings.h): their
// Null forms unless a test gives its own. And what a settings change does and starts,
// where a test stands in for it; absent: the server's own effects and runs.
struct SettingsStandIns {
  const ConnectService* connect = &nullConnectService();
  const GuestShares* shares = &nullGuestShares();
  const Backups* backups = &nullBackups();
  const Updates* updates = &nullUpdates();
  const Imports* imports = &nullImports();
  SettingsEffects* effects = nullptr;
  LibraryRuns* runs = nullptr;
};

// What the server reads of parts that are not built into it yet, or that tests stand in
// for. Each has a harmless default.
struct ServerParts {
  const web::Files* web = nullptr;  // the page files; the embedded ones by default
  // The home-network listeners (their addresses and the "lan" switch) and remote access
  // (the apps' entry, its state on the settings page and the "remote" switch): not built
  // yet, their Null forms unless a test gives its own.
  HomeNetwork* homeNetwork = &nullHomeNetwork();
  RemoteAccess* remoteAccess = &nullRemoteAccess();
  // The quit sequence that POST /api/quit runs after its answer (start-up gives it).
  QuitSequence* quit = &nullQuitSequence();
  // Pairing's share invites, television tickets and connect code.
  devices::PairingParts pairing;
  // The steps of the library refresh that belong to other parts (see refresh.h).
  RefreshSteps refresh;
  // The settings' parts that tests stand in for (see SettingsStandIns).
  SettingsStandIns settings;
  // The program's own service keys: the build's unless a test gives its own.
  const BuiltInKeys* keys = &programKeys();
  // The folder watcher: watches one folder until `stop`, calling `changed` on every
  // change; an error when it cannot watch. Absent: the inotify watcher (media/watch.h).
  std::function<Result<void>(const std::string& folder, std::stop_token stop, std::function<void()> changed)>
      watchFolder;
  // The clock of every feature (the device store's too); tests stand in for it.
  const Clock* clock = &systemClock();
  // ---- Recap videos ----
  // How long one video-site search may take (tests shorten it).
  std::chrono::milliseconds recapSearchTime = recapSearchDeadline;

  // The private folders as the settings see them: not built yet, their Null form unless a
  // test gives its own.
  PrivateFolders* privateFolders = &nullPrivateFolders();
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
  // A deleted profile's entries going, and the first and last profile's hand-over.
  // Absent: the server's watched history and wish list.
  ProfileMoves* watchedMoves = nullptr;
  ProfileMoves* wishMoves = nullptr;
  // Told, beside the age rules, whether some profile has an age level. Absent: only the
  // age rules are.
  LimitFlag* alsoLimited = nullptr;
  // The friend hub (seams/friends.h): not built yet, its Null form unless a test gives
  // its own.
  const Friends* friends = &nullFriends();
  // Age limits: whether a limited request may see the item, and the picture gate (may
  // this request see the artwork of this name). Absent: the age limits' own (LimitGate).
  const AgeGate* ageGate = nullptr;
  // What the age rules read of the metadata store, and the certification loop's work.
  // Absent: the server's own metadata store (none in a server without a data folder).
  Certifications* certifications = nullptr;
  // The library answer's blocks that belong to other parts (library_answer.h).
  LibraryParts library;
  // The watched history's timed flush runs this long after the first change that
  // watched.json lacks. `watchedLater`, when set, is handed that flush instead of a server
  // task that waits (tests run it when their clock says so); it may be called with the
  // viewers' lock held and must not run the flush there.
  std::chrono::milliseconds watchedFlushAfter{std::chrono::seconds(20)};
  Later* watchedLater = nullptr;
  // The viewing statistics' reads of the metadata store's records and of what a
  // profile's age limit hides (history/title_records.h, history/profile_hides.h).
  // Absent: the metadata store (none in a server without a data folder) and the age rules.
  const TitleRecords* titleRecords = nullptr;
  const ProfileHides* statsHides = nullptr;

  // ---- Discovery and the wish list ----
  // The film database's answers and the metadata store's identities, as discovery asks
  // them (wishes/discovery_source.h); absent: the metadata store's own.
  DiscoverySource* discovery = nullptr;

  // ---- The metadata component (meta/metadata.h) ----
  // Its clock, its pause between titles and the sync's look-ups; each absent one is the
  // real one.
  meta::StandIns metaStandIns;
};


class Server {
 public:
  using Parts = ServerParts;

  // A server with no data folder, for route tests.
  Server();
  explicit Server(Parts parts);
  ~Server();

  // Builds the server over its data folder: cache folders, then every store in order.
  // The only error is a cache folder that cannot be made.
  static Result<std::unique_ptr<Server>> create(const std::string& dataDir, std::string subCP, int port,
                                             const web::Files& web, const Config& cfg, Parts parts = {});

  // The settings (config.json, GET and POST /api/config, the folder picker); they answer
  // every feature's ConfigSource questions.
  Settings& settings() { return *settings_; }
  // The settings' answers, for the server's own code and tests.
  Config config() const { return settings_->config(); }
  std::string filmDatabaseKey() const { return settings_->filmDatabaseKey(); }
  // The settings change's effects on this server's own stores and libraries, which a
  // test's stand-in (ServerParts::settings.effects) may hand calls on to.
  SettingsEffects& ownSettingsEffects();

  // Builds a new route table behind the front's wrappers (compression, the shield, age
  // limits); each listener gets its own.
  http::Handler handler();
  // The route table alone, without the front's wrappers (benchmarks compare the two).
  http::Handler routes();
  // The loopback listener's handler: the route table as Handler builds it, no device check.
  http::Handler localHandler() { return handler(); }
  // The request guard in front of a listener's route table: `outside` for the remote-access
  // listener, whose callers always need a paired device.
  http::Handler guardFor(bool outside, http::Handler next) {
    return server::guard(*devices_, *settings_, outside, std::move(next));
  }
  http::Handler guard(http::Handler next) { return guardFor(false, std::move(next)); }
  http::Handler guardOutside(http::Handler next) { return guardFor(true, std::move(next)); }

  devices::Store& devices() { return *devices_; }
  // The metadata component over meta.json and art/ of the data folder; none in a server
  // without a data folder.
  meta::Metadata* metadata() { return meta_.get(); }

  // ---- Profiles, sessions and user data (viewers/) ----
  Viewers& viewers() { return *viewers_; }
  const Viewers& viewers() const { return *viewers_; }

  // The main library (the media folders without the private ones) and the private one.
  media::Library& library() { return *lib_; }
  media::Library& privateLibrary() { return *priv_; }

  // ---- The watched history and the viewing statistics (history/history.h) ----
  // The quit sequences flush it; tests read it.
  WatchHistory& history() { return *history_; }

  // ---- The library refresh and the folder watching (library/refresher.h) ----
  Refresher& refresher() { return *refresher_; }

  const std::string& dataDir() const { return dataDir_; }
  const std::string& subCP() const { return subCP_; }

  // Run before the process quits or restarts (removes the tray icon); may be unset.
  std::function<void()> OnQuit;
  // Raised once FFmpeg and FFprobe are usable.
  Latch toolsReady;

  // ---- Age rules, the lookup switch and the manual match (ages/) ----
  Ages& ages() { return *ages_; }
  const Ages& ages() const { return *ages_; }

  // ---- Discovery and the wish list (wishes/wishes.h) ----
  Wishes& wishList() { return *wishes_; }

  // ---- Recap videos (recaps/) ----
  Recaps& recaps() { return *recaps_; }

 private:
  // The features the route table binds its rows to (routes.cpp).
  Features features();
  // The server over the data folder (none: in memory only, for route tests) with the
  // configuration its libraries start from.
  Server(Parts parts, const std::string& dataDir, const Config& cfg);

  Parts parts_;
  std::string dataDir_;
  std::string subCP_ = "CP1255";
  int port_ = 0;
  // The settings, and what a settings change does to this server's stores, libraries and
  // background runs, and reads of its device store (settings_links.cpp). Made once, in
  // the constructor; New hands the settings the data folder's configuration.
  struct SettingsLinks;
  std::shared_ptr<SettingsLinks> settingsLinks_;
  std::unique_ptr<Settings> settings_;
  // Makes both over the parts given (ServerParts).
  void makeSettings();
  std::unique_ptr<devices::Store> devices_;
  std::unique_ptr<media::Library> lib_;
  std::unique_ptr<media::Library> priv_;
  std::unique_ptr<meta::Metadata> meta_;
  // Who may use which item of the libraries above (library/item_access_of_libraries.h),
  // over ServerParts::ageGate (the age limits' own where no test stands in) and
  // ServerParts::privateOK; every feature's ItemAccess. Made in the constructor, after
  // the libraries and before every feature.
  std::unique_ptr<ItemAccessOfLibraries> access_;
  // Installs the metadata store's parts in the refresh, the settings and the library
  // answer, where the caller left them unset (server.cpp).
  void wireMeta();
  // Makes the age rules' feature over the libraries and the metadata store, and puts it
  // behind the parts that ask it where no test stands in (server.cpp).
  void makeAges();
  // Discovery and the wish list, over the main library, the metadata store and the data
  // folder; made once, by makeWishes, which also puts it behind the profile moves, the
  // library answer's shelf and the refresh's arrivals check where the caller left those
  // unset. storeDiscovery_ is the metadata store's side when no stand-in was given.
  std::unique_ptr<DiscoverySource> storeDiscovery_;
  std::unique_ptr<Wishes> wishes_;
  void makeWishes();
  // The library API (library/library_api.h), over the libraries, the viewers, the
  // settings, the age gate, the wish list's pictures and ServerParts::library; made once,
  // after the wish list.
  std::unique_ptr<LibraryApi> libraryApi_;
  void makeLibrary();
  // The IMDb ratings (imdb.json); the refresh's rating step and the library answer read it.
  std::shared_ptr<imdb::Store> ratings_;
  // The watched history and the viewing statistics, over the libraries above; the real
  // parts it reads where ServerParts gives none (a server task for the timed flush, the
  // age rules, the metadata store's records). makeHistory makes them all.
  std::unique_ptr<Later> tasksLater_;
  std::unique_ptr<ProfileHides> ageHides_;
  std::unique_ptr<TitleRecords> metaTitles_;
  std::unique_ptr<WatchHistory> history_;
  void makeHistory();
  // The server's tasks (watching.h); the destructor ends them first.
  std::unique_ptr<Watching> watching_;
  // The refresh runs and the folder watchers, over the steps of ServerParts::refresh,
  // the libraries, the settings and the tasks above; made once, after the settings.
  std::unique_ptr<Refresher> refresher_;
  void makeRefresher();

  // ---- Age rules, the lookup switch and the manual match (ages/) ----
  // What the age rules read of the metadata store (none without one), the manual match's
  // follow-ups in the refresh's steps, and the feature over them: made once, in the
  // constructor, after the libraries and the stores, and gone before them.
  std::unique_ptr<Certifications> certs_;
  std::unique_ptr<MatchFollowUp> followUp_;
  std::unique_ptr<Ages> ages_;
  // The parts the viewers reach (server.cpp): the Null parts not built yet and the tasks.
  // Before viewers_, which uses them, so that it goes first.
  struct ViewerParts;
  std::unique_ptr<ViewerParts> viewerParts_;
  // The private items' positions (the item answer and the private library's moves read
  // them too).
  PrivatePositions& privatePositions();
  // Profiles, sessions and user data, made over the libraries and the data folder.
  std::unique_ptr<Viewers> viewers_;
  void makeViewers();

  // ---- The features over the libraries and the device store ----
  // Makes them over the stores in place now: the constructor over the empty ones, New
  // again over the data folder's.
  void makeFeatures();
  std::unique_ptr<Recaps> recaps_;
  std::unique_ptr<Endpoints> endpoints_;
  // The settings change's removal of the recap files after a new video-site key.
  void forgetRecapFiles() { recaps_->forgetFiles(); }
};

}  // namespace vimbrel::server
