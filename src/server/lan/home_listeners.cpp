/*
 * Switches the home-network listeners on and off. setLAN takes the open set out of the state,
 * drains it, and on a switch on builds a new set with openAll, which becomes visible only once
 * complete. serve must have supplied the handler first, or openAll opens nothing.
 */
#include "server/lan/home_listeners.h"

#include <thread>

#include "base/format.h"
#include "base/text.h"
#include "log/log.h"

namespace vimbrel::server {

std::string addressList(const std::vector<std::string>& addresses) { return text::join(addresses, ", "); }

HomeListeners::HomeListeners(Needs needs) : needs_(std::move(needs)) {}

HomeListeners::~HomeListeners() { (void)setLAN(false); }  // off never fails

void HomeListeners::serve(int port, http::Handler handler) {
  MutexLock lock(mu_);
  port_ = port;
  handler_ = std::move(handler);
}

std::vector<std::string> HomeListeners::lanAddresses() const {
  MutexLock lock(mu_);
  return open_.addrs;
}

Result<void> HomeListeners::setLAN(bool on) {
  MutexLock serial(switching_);
  Open old;
  {
    MutexLock lock(mu_);
    old = std::move(open_);
    // While the old listeners drain, lanAddresses already answers with none.
    open_ = Open{};
  }
  // The old set must be gone first, since the new one binds the same port, often on the same
  // addresses.
  closeAll(std::move(old));
  if (!on) return {};
  Open fresh = openAll();
  if (fresh.servers.empty()) return fail(kNoHomeAddress);
  MutexLock lock(mu_);
  open_ = std::move(fresh);
  return {};
}

HomeListeners::Open HomeListeners::openAll() {
  int port = 0;
  http::Handler handler;
  {
    MutexLock lock(mu_);
    port = port_;
    // Copied out, so that binding and starting servers happen without mu_.
    handler = handler_;
  }
  Open out;
  if (!handler) return out;
  for (const std::string& ip : homeIPv4s(needs_.interfaces.list())) {
    auto listener = http::Listener::bind(strf("%s:%d", ip, port));
    if (!listener) {
      log::logf("network access on %s: %v", ip, listener.error());
      continue;
    }
    auto server = http::HttpServer::start(std::move(*listener), handler, needs_.options);
    if (!server) {
      log::logf("network access on %s: %v", ip, server.error());
      continue;
    }
    out.servers.push_back(std::move(*server));
    out.addrs.push_back(strf("http://%s:%d", ip, port));
  }
  if (out.servers.empty()) return out;
  auto udp = DiscoveryResponder::open(port);
  if (!udp) {
    log::logf("discovery: %v", udp.error());
    return out;
  }
  out.udp = std::move(*udp);
  log::logf("network access on: %s", addressList(out.addrs));
  return out;
}

void HomeListeners::closeAll(Open open) {
  // The responder goes first, so no app is pointed to a port that is closing.
  open.udp.reset();
  // Side by side, so that the switch takes one grace, not one per address.
  std::vector<std::thread> draining;
  for (auto& server : open.servers) {
    // The threads borrow the servers; open owns them until every join is done.
    draining.emplace_back([s = server.get(), grace = needs_.grace] { s->shutdown(grace); });
  }
  for (auto& t : draining) t.join();
}

}  // namespace vimbrel::server
