// POST /api/connect/new: for the owner at the server computer only (the route table's
// owner wrapper).
#include "http/response.h"
#include "server/answers.h"
#include "server/connect/connect_client.h"

namespace vimbrel::server {

void ConnectClient::handleConnectNew(http::Request&, http::ResponseWriter& w) {
  if (!isOn()) return http::writeError(w, 409, "switch Remote access on first");
  if (!renew()) return http::writeError(w, 500, "could not make a new code");
  writeJSON(w, view());
}

}  // namespace vimbrel::server
