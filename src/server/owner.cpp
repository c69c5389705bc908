/*
 * Wraps a handler so that a request reaches it only after two groups of checks. The first asks
 * where the connection came from: the peer's address, the outside mark and the headers a proxy
 * adds. The second compares the headers a browser sends about the page. The first failure answers
 * 403 and the wrapped handler is not called.
 */
#include "server/owner.h"

#include <arpa/inet.h>

#include <optional>

#include "server/marks.h"

namespace vimbrel::server {

namespace {

// The host of "host", "host:port", "[v6]" or "[v6]:port".
std::string hostOnly(std::string_view hostPort) {
  // "[::1]:8686" gives "::1"; without the closing bracket, all after the opening one is taken.
  if (!hostPort.empty() && hostPort.front() == '[') {
    std::size_t close = hostPort.find(']');
    return std::string(close == std::string_view::npos ? hostPort.substr(1) : hostPort.substr(1, close - 1));
  }
  std::size_t colon = hostPort.find(':');
  // A port is cut only at a single colon: "localhost:8686" gives "localhost", while a bare "::1"
  // stays whole.
  if (colon != std::string_view::npos && hostPort.find(':', colon + 1) == std::string_view::npos) {
    return std::string(hostPort.substr(0, colon));
  }
  return std::string(hostPort);
}

bool ipLiteral(const std::string& host) {
  // inet_pton refuses a zone, so "fe80::1%eth0" is tested as "fe80::1".
  std::string h = host.substr(0, host.find('%'));
  in6_addr a6{};
  in_addr a4{};
  return inet_pton(AF_INET, h.c_str(), &a4) == 1 || inet_pton(AF_INET6, h.c_str(), &a6) == 1;
}

bool loopback(const std::string& host) {
  in_addr a4{};
  if (inet_pton(AF_INET, host.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  in6_addr a6{};
  if (inet_pton(AF_INET6, host.c_str(), &a6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&a6)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&a6)) return a6.s6_addr[12] == 127;
  }
  return false;
}

// The "host[:port]" of an origin such as "http://127.0.0.1:8686"; nullopt when the text
// is not an address with a scheme and a host.
std::optional<std::string> originHost(std::string_view origin) {
  std::size_t scheme = origin.find("://");
  // The Origin "null", which browsers send for opaque origins, ends here and is refused by the
  // caller.
  if (scheme == std::string_view::npos || scheme == 0) return std::nullopt;
  std::string_view rest = origin.substr(scheme + 3);
  std::size_t end = rest.find_first_of("/?#");
  if (end != std::string_view::npos) rest = rest.substr(0, end);
  if (std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

}  // namespace

bool passedOn(const http::Request& r) {
  for (const char* name : {"X-Forwarded-For", "Forwarded", "Via"}) {
    if (!r.header(name).empty()) return true;
  }
  return false;
}

std::string notFromOurPage(const http::Request& r) {
  std::string host = hostOnly(r.header("Host"));
  // A foreign name that resolves to this computer still stands in Host, so it is refused here.
  if (!ipLiteral(host) && !http::equalsIgnoreCase(host, "localhost")) return "not available under this name";
  if (r.headers().has("Origin")) {
    auto oh = originHost(r.header("Origin"));
    // The port is compared too: a page from another port of the same computer counts as another
    // site.
    if (!oh || !http::equalsIgnoreCase(*oh, r.header("Host"))) return "not available from another site";
  }
  if (r.header("Sec-Fetch-Site") == "cross-site") return "not available from another site";
  return {};
}

http::Handler localOnly(http::Handler h) {
  return [h = std::move(h)](http::Request& r, http::ResponseWriter& w) {
    // A proxy on this computer connects over loopback as well, so the peer's address alone does
    // not settle it.
    if (!loopback(r.remoteHost()) || cameFromOutside(r) || passedOn(r)) {
      http::writeError(w, 403, "settings can only be changed on the server computer");
      return;
    }
    if (std::string refusal = notFromOurPage(r); !refusal.empty()) {
      http::writeError(w, 403, refusal);
      return;
    }
    h(r, w);
  };
}

}  // namespace vimbrel::server
