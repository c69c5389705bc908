/*
 * Wraps handlers so that they run only for a caller at the server computer or, with atHome, on the
 * home network; others get a 403 and the handler never runs. The outside and guest marks must
 * already be set when these wrappers run.
 */
#include "server/front/owner.h"

#include "base/text.h"
#include "http/ip.h"
#include "server/front/marks.h"
#include "server/front/shield.h"

namespace vimbrel::server {

// A proxy on this computer connects from loopback itself, so the address alone would make its
// remote callers look local. Empty header values do not count.
bool passedOn(const http::Request& r) {
  for (const char* name : {"X-Forwarded-For", "Forwarded", "Via"}) {
    for (std::string_view v : r.headers().values(name)) {
      if (!v.empty()) return true;
    }
  }
  return false;
}

bool atServerComputer(const http::Request& r) {
  auto ip = http::parseIP(r.remoteHost());
  return ip && http::isLoopback(*ip) && !cameFromOutside(r) && !passedOn(r);
}

// Returns the refusal text, or an empty string when the request may go on.
std::string notFromOurPage(const http::Request& r) {
  std::string host = http::hostOnly(r.header("Host"));
  // A link-local IPv6 literal may carry its zone.
  std::string_view bare = std::string_view(host).substr(0, host.find('%'));
  // A page reached under another name is refused even if that name resolves to this computer. For
  // "fe80::1%eth0" the part parsed is "fe80::1".
  if (!http::parseIP(bare) && !text::equalsIgnoreCase(host, "localhost")) return "not available under this name";
  if (r.headers().has("Origin")) {
    auto origin = parseOrigin(r.header("Origin"));
    if (!origin || !text::equalsIgnoreCase(origin->host, r.header("Host"))) return "not available from another site";
  }
  if (r.header("Sec-Fetch-Site") == "cross-site") return "not available from another site";
  return {};
}

namespace {

http::Handler ownerOnly(http::Handler h) {
  return [h = std::move(h)](http::Request& r, http::ResponseWriter& w) {
    auto ip = http::parseIP(r.remoteHost());
    if (!ip || !http::isLoopback(*ip) || cameFromOutside(r) || passedOn(r)) {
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

}  // namespace

http::Handler localOnly(http::Handler h) { return ownerOnly(std::move(h)); }

http::Handler localUpload(http::Handler h) { return ownerOnly(std::move(h)); }

http::Handler atHome(http::Handler h) {
  return [h = std::move(h)](http::Request& r, http::ResponseWriter& w) {
    // A guest device is refused even when its address is a home one.
    if (!http::homeAddress(http::parseIP(r.remoteHost())) || r.mark(guestKey) != nullptr || cameFromOutside(r)) {
      http::writeError(w, 403, "only from the home network");
      return;
    }
    h(r, w);
  };
}

}  // namespace vimbrel::server
