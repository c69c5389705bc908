// The server object: it holds every store and serves every route. Each subsystem adds
// its store as a field and its handlers as operations; the route table (routes.cpp)
// registers them all. One object per process, made by New at start and never replaced.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "devices/store.h"
#include "http/handler.h"
#include "json/json.h"
#include "media/library.h"
#include "server/config.h"
#include "server/refresh.h"
#include "server/settings.h"
#include "web/files.h"

namespace vimbrel::server {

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
  // Unix seconds now (the device store's clock); the system clock by default.
  devices::Clock now;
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
  static Result<std::unique_ptr<Server>> New(const std::string& dataDir, std::string subCP, int port,
                                             const web::Files& web, const Config& cfg, Parts parts = {});

  // A copy of the configuration, taken under the server mutex.
  Config config() const;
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
  // The main library (the media folders without the private ones) and the private one.
  media::Library& library() { return *lib_; }
  media::Library& privateLibrary() { return *priv_; }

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

 private:
  Parts parts_;
  std::string dataDir_;
  std::string subCP_ = "CP1255";
  int port_ = 0;
  // The server mutex: guards cfg_ (and, as they come, profiles, user data, the watched
  // history and the recap cache).
  mutable std::mutex mu_;
  Config cfg_;
  std::unique_ptr<devices::Store> devices_;
  std::unique_ptr<media::Library> lib_;
  std::unique_ptr<media::Library> priv_;
  // The folder watchers, the quiet-refresh task and the background refresh runs (see
  // refresh.h); the destructor ends them first.
  std::unique_ptr<Watching> watching_;

  // The refresh, ending early once `stop` is requested (the server is going away).
  void refresh(std::stop_token stop);
  // Its steps after the wait for the tools.
  void refreshSteps(std::chrono::system_clock::time_point began, std::stop_token stop);
  void rate();
  void refreshWhenQuiet(std::stop_token stop);
};

}  // namespace vimbrel::server
