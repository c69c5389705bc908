// Age limits. The middleware innermost of the chain before the route table attaches the
// request's age limit for the handlers behind it; every place that lists titles asks
// limitOf and the one allows test below, so the rule lives in one place.
#pragma once

#include <string>

#include "http/handler.h"

namespace vimbrel::media {
struct Info;
}

namespace vimbrel::server {

// The age limit of one request: `max` is the highest age a title may be certified for and
// still be shown (7 for a profile of level "kids", 14 for "teens").
struct AgeLimit {
  std::string s;  // the profile's session or key the limit came from
  int max = 0;
};

// The request's age limit, or null for a request that sees everything.
const AgeLimit* limitOf(const http::Request& r);

// Passes every request on unchanged until profiles carry age limits.
http::Handler withLimits(http::Handler next);

}  // namespace vimbrel::server
