// Two network namespaces joined by a veth link, made by the test itself, so that a
// listener sees callers that are not on the loopback. The server side and the client
// side each get one address; code runs "inside" a side on a thread that entered its
// namespace (sockets stay in the namespace they were made in). Needs root and iproute2:
// without them make() says why and the test skips.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "http/server.h"

namespace vimbrel::testing {

class NetnsPair {
 public:
  // serverIP and clientIP are IPv4 addresses in one /24 (for example documentation
  // addresses such as 203.0.113.1 and 203.0.113.2 for a caller that is not at home).
  static std::unique_ptr<NetnsPair> make(const std::string& serverIP, const std::string& clientIP, std::string& why);
  ~NetnsPair();
  NetnsPair(const NetnsPair&) = delete;

  const std::string& serverIP() const { return serverIP_; }
  const std::string& clientIP() const { return clientIP_; }

  // A further address (/32) on the server's or the client's side, with a route to it on
  // the other side, so that the two sides reach each other from and to it; false when
  // `ip` refused.
  bool addServerAddress(const std::string& ip) const;
  bool addClientAddress(const std::string& ip) const;

  // Runs f on a thread inside the server's or the client's namespace and waits for it.
  void inServer(const std::function<void()>& f) const;
  void inClient(const std::function<void()>& f) const;

 private:
  NetnsPair() = default;
  void inside(const std::string& ns, const std::function<void()>& f) const;
  std::string serverNs_, clientNs_, serverIP_, clientIP_;
  std::string serverLink_, clientLink_;  // the veth ends
};

// A listener on the server side's address (a free port), serving `h` on threads of the
// server's namespace; no server when it cannot listen.
struct ServedInside {
  std::unique_ptr<http::HttpServer> server;
  std::string address;  // "ip:port"
};
ServedInside serveInside(const NetnsPair& ns, http::Handler h);

// Skips the current test with the reason when the pair cannot be made.
#define VIMBREL_NETNS_OR_SKIP(var, serverIP, clientIP)                                   \
  std::string var##_why;                                                                \
  auto var = ::vimbrel::testing::NetnsPair::make(serverIP, clientIP, var##_why);        \
  if (!var) GTEST_SKIP() << "needs root and iproute2 for network namespaces: " << var##_why

}  // namespace vimbrel::testing
