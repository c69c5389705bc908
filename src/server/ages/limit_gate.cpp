/*
 * Forwards item and picture checks to the shared limit tests.
 */
#include "server/ages/limit_gate.h"

#include "server/ages/limits.h"

namespace vimbrel::server {

bool LimitGate::itemShown(const AgeLimit& limit, const media::Info& item) const { return shownTo(&limit, item); }

// A request without a limit gives null here, which artAllowed lets through.
bool LimitGate::artShown(const http::Request& r, std::string_view name) const { return artAllowed(limitOf(r), name); }

const AgeGate& limitGate() {
  static const LimitGate gate;
  return gate;
}

}  // namespace vimbrel::server
