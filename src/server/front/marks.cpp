/*
 * Reads back the marks the guard left on a request; an absent mark reads as not outside, or no
 * guest.
 */
#include "server/front/marks.h"

#include "devices/store.h"

namespace vimbrel::server {

const http::MarkKey outsideKey{"outside"};
const http::MarkKey guestKey{"guest"};

bool cameFromOutside(const http::Request& r) {
  const bool* v = r.markAs<bool>(outsideKey);
  return v != nullptr && *v;
}

const devices::PairedDevice* guestOf(const http::Request& r) { return r.markAs<devices::PairedDevice>(guestKey); }

std::string deviceKey(const http::Request& r) {
  // Guests go first: they carry a token too and would otherwise be counted as "device:".
  if (const devices::PairedDevice* g = guestOf(r)) return "guest:" + g->id;
  std::string token = devices::deviceToken(r);
  if (token.size() < 8) return "address:" + r.remoteHost();
  return "device:" + token.substr(0, 8);
}

}  // namespace vimbrel::server
