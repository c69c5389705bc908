// The home-network listeners: while the "lan" setting is on, one plain HTTP listener on
// each home-network IPv4 address of the computer (private, or a shared 100.64/10 one),
// on the main port, serving the route table behind the request guard in its home mode,
// and the discovery responder on the same port. The addresses are those of the moment
// of the switch: an address the computer gains later is served after the next one.
//
// Log lines: "network access on <ip>: <error>" for an address that cannot be served,
// "discovery: <error>" when the responder cannot open, and once serving
// "network access on: <address>, <address>" (see addressList).
//
// Thread-safety: every member is safe from any thread. Switches are serialized by a lock
// of their own, held while the old listeners drain; the state lock is only held to copy
// or swap the lists, so a request on a draining listener that asks for the addresses
// never waits for its own listener's end.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "http/handler.h"
#include "http/server.h"
#include "server/lan/discovery.h"
#include "server/lan/interface_addresses.h"
#include "server/seams/home_network.h"

namespace vimbrel::server {

inline constexpr const char* kNoHomeAddress = "no home-network address found on this computer";

// The address texts as the log shows them: joined by ", " ("" for none).
std::string addressList(const std::vector<std::string>& addresses);

class HomeListeners final : public HomeNetwork {
 public:
  struct Needs {
    const InterfaceAddresses& interfaces = systemInterfaceAddresses();
    // How long running requests of a listener that is switched off may take to finish.
    std::chrono::milliseconds grace{1000};
    // The loopback listener's limits (header 10 s, idle 120 s, header 64 KiB).
    http::ServerOptions options{};
  };
  explicit HomeListeners(Needs needs);
  // Switches off.
  ~HomeListeners() override;

  // The port and the guarded route table; given once, before the first switch on.
  void serve(int port, http::Handler handler);

  std::vector<std::string> lanAddresses() const override;
  // Off: every listener and the responder close. On: closes them, then opens anew on the
  // addresses found now; kNoHomeAddress when no listener opened (nothing is then open).
  // A responder that cannot open is logged, and the listeners stay.
  Result<void> setLAN(bool on) override;

 private:
  struct Open {
    std::vector<std::unique_ptr<http::HttpServer>> servers;
    std::unique_ptr<DiscoveryResponder> udp;
    std::vector<std::string> addrs;  // "http://ip:port", in the order of servers
  };
  Open openAll();
  void closeAll(Open open);

  Needs needs_;
  Mutex switching_;  // one switch at a time; taken before mu_
  mutable Mutex mu_;
  int port_ GUARDED_BY(mu_) = 0;
  http::Handler handler_ GUARDED_BY(mu_);
  Open open_ GUARDED_BY(mu_);
};

}  // namespace vimbrel::server
