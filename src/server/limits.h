// The age-limit middleware, innermost of the chain before the route table: it will
// attach the request's age limit for the handlers behind it.
#pragma once

#include "http/handler.h"

namespace vimbrel::server {

// Passes every request on unchanged until profiles carry age limits.
http::Handler withLimits(http::Handler next);

}  // namespace vimbrel::server
