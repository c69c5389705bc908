// The server object: it holds every store and serves every route. Each subsystem adds
// its store as a field and its handlers as operations; the route table (routes.cpp)
// registers them all.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "http/handler.h"
#include "json/json.h"
#include "web/files.h"

namespace vimbrel::server {

// The remote-access entry that apps read: where to reach the server from outside, and
// the certificate pin ("" when the certificate needs none).
struct AppEntry {
  std::string url;
  std::string pin;
};
void toJson(json::Writer& w, const AppEntry& e);

class Server {
 public:
  // What the server reads of parts that are not built into it yet, or that tests stand in
  // for. Each has a harmless default.
  struct Parts {
    const web::Files* web = nullptr;  // the page files; the embedded ones by default
    // The home-network listener addresses ("http://ip:port"), empty while that access is off.
    std::function<std::vector<std::string>()> lanAddresses;
    // The remote-access entry for apps, absent while remote access has no address.
    std::function<std::optional<AppEntry>()> remoteForApps;
  };

  Server();
  explicit Server(Parts parts);

  // Builds a new route table behind the front's wrappers; each listener gets its own.
  http::Handler Handler();

  void handleAddresses(http::Request& r, http::ResponseWriter& w);
  void handleMetric(http::Request& r, http::ResponseWriter& w);
  void handleClientError(http::Request& r, http::ResponseWriter& w);

 private:
  Parts parts_;
};

}  // namespace vimbrel::server
