// The pairing routes: POST /api/pair (a free path of the guard) and forgetting a device.
#include "base/format.h"
#include "devices/store.h"
#include "server/endpoints/endpoints.h"
#include "server/front/marks.h"

namespace vimbrel::server {

void Endpoints::handlePair(http::Request& r, http::ResponseWriter& w) {
  devices::PairCall call;
  auto body = r.readBody(2048);
  if (body) {
    call.body = std::move(*body);
  } else {
    call.bodyTooLarge = true;
  }
  call.remoteHost = r.remoteHost();
  call.outside = cameFromOutside(r);
  call.tls = r.isTLS();
  call.pairingOn = config_.config().Pairing;
  devices_.pair(call, w);
}

void Endpoints::handleForgetDevice(http::Request& r, http::ResponseWriter& w) {
  const std::string id(r.pathValue("id"));
  auto gone = devices_.forget(id);
  if (!gone) {
    http::writeError(w, 404, strf("no device %s", quote(id)));
    return;
  }
  // The guest's watched history and user data leave with it once the profiles and the
  // history are built (under the server mutex, never under the pairing lock).
  w.writeHeader(204);
}

}  // namespace vimbrel::server
