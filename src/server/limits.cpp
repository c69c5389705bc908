#include "server/limits.h"

namespace vimbrel::server {

http::Handler withLimits(http::Handler next) { return next; }

}  // namespace vimbrel::server
