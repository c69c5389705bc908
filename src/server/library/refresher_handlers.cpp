// POST /api/rescan: a refresh started in the background, answered at once.
#include "server/library/refresher.h"

namespace vimbrel::server {

void Refresher::handleRescan(http::Request&, http::ResponseWriter& w) {
  startRefresh();
  w.writeHeader(202);
}

}  // namespace vimbrel::server
