/*
 * Keeps references to the parts the handlers use, so those parts must outlive this object.
 */
#include "server/endpoints/endpoints.h"

namespace vimbrel::server {

Endpoints::Endpoints(Needs needs)
    : homeNetwork_(needs.homeNetwork),
      remoteAccess_(needs.remoteAccess),
      quit_(needs.quit),
      devices_(needs.devices),
      config_(needs.config) {}

}  // namespace vimbrel::server
