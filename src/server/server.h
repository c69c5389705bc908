// The server object: it holds every store and serves every route. Each subsystem adds
// its store as a field and its handlers as operations; the route table (routes.cpp)
// registers them all. One object per process, made by New at start and never replaced.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http/handler.h"
#include "json/json.h"
#include "server/config.h"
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

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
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
};


class Server {
 public:
  using Parts = ServerParts;

  // A server with no data folder, for route tests.
  Server();
  explicit Server(Parts parts);

  // Builds the server over its data folder: cache folders, then every store in order.
  // The only error is a cache folder that cannot be made.
  static Result<std::unique_ptr<Server>> New(const std::string& dataDir, std::string subCP, int port,
                                             const web::Files& web, const Config& cfg, Parts parts = {});

  // A copy of the configuration, taken under the server mutex.
  Config config() const;

  // Builds a new route table behind the front's wrappers; each listener gets its own.
  http::Handler Handler();
  // The loopback listener's handler: the route table as Handler builds it, no device check.
  http::Handler LocalHandler() { return Handler(); }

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

 private:
  Parts parts_;
  std::string dataDir_;
  std::string subCP_ = "CP1255";
  int port_ = 0;
  // The server mutex: guards cfg_ (and, as they come, profiles, user data, the watched
  // history and the recap cache).
  mutable std::mutex mu_;
  Config cfg_;
};

}  // namespace vimbrel::server
