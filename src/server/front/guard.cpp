#include "server/front/guard.h"

#include <string>
#include <vector>

#include "devices/store.h"
#include "devices/throttle.h"
#include "http/ip.h"
#include "server/answers.h"
#include "server/front/marks.h"
#include "server/settings/settings.h"

namespace vimbrel::server {

namespace {

// Exactly 13 bytes, no line feed: clients compare the body.
constexpr std::string_view kPairRefusal = R"({"pair":true})";

// The profiles answer a guest device gets: no profile chosen and none listed.
struct NoProfiles {
  std::string current;
  std::vector<std::string> profiles;
};
template <class F>
void fields(F& f, NoProfiles& x) {
  f("current", x.current);
  f("profiles", x.profiles);
}

}  // namespace

bool freePath(std::string_view path) {
  if (!path.starts_with("/api/")) return true;
  return path == "/api/pair" || path == "/api/pair/ticket" || path == "/api/addresses" || path == "/api/identity" ||
         path == "/api/prove";
}

http::Handler guard(devices::Store& devices, const Settings& settings, bool outside, http::Handler next) {
  return [&devices, &settings, outside, next = std::move(next)](http::Request& r, http::ResponseWriter& w) {
    std::optional<http::IP> ip = http::parseIP(r.remoteHost());
    const bool local = !outside && ip && http::isLoopback(*ip);
    if (outside) {
      r.setMark(outsideKey, true);
      // An outside caller never counts as being at home, whatever its address.
      ip.reset();
    }
    if (local) {
      next(r, w);
      return;
    }

    std::optional<devices::PairedDevice> device;
    if (std::string token = devices::deviceToken(r); !token.empty()) device = devices.recognise(token);

    // The setting is read only when it decides, and never under the pairing lock.
    if (!device && !freePath(r.path()) && (!http::homeAddress(ip) || settings.pairingOn())) {
      w.header().set("Content-Type", "application/json");
      w.writeHeader(403);
      (void)w.write(kPairRefusal);
      return;
    }

    if (device && device->guest) {
      const std::string& path = r.path();
      if (r.method() == "GET" && path == "/api/profiles") {
        writeJSON(w, NoProfiles{});
        return;
      }
      if (path == "/api/rescan" || path.starts_with("/api/profiles")) {
        http::writeError(w, 403, "not available to a guest");
        return;
      }
      const int kbps = device->kbps;
      const std::string shortId = device->id;
      r.setMark(guestKey, std::move(*device));
      if (kbps > 0) {
        devices::SlowWriter slow(w, devices::bucketFor(shortId, kbps), r.stopToken());
        next(r, slow);
        return;
      }
    }
    next(r, w);
  };
}

}  // namespace vimbrel::server
