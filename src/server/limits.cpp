#include "server/limits.h"

namespace vimbrel::server {

namespace {
const http::MarkKey ageLimitKey{"ageLimit"};
}  // namespace

const AgeLimit* limitOf(const http::Request& r) { return r.markAs<AgeLimit>(ageLimitKey); }

http::Handler withLimits(http::Handler next) { return next; }

}  // namespace vimbrel::server
