// The request guard: it stands in front of the route table of every listener that the
// network can reach. It recognises the calling device by its token, refuses callers that
// must pair first with 403 {"pair":true}, marks requests that came from outside and
// requests of guest devices, and slows a guest's answers to the guest's speed limit.
// The loopback listener has no guard, and a loopback caller on a guarded listener is
// never looked up, marked or refused.
#pragma once

#include <string_view>

#include "http/handler.h"

namespace vimbrel::devices {
class Store;
}

namespace vimbrel::server {

class Settings;

// The guard in front of `next`: `outside` for the remote-access listener, whose callers
// always need a paired device. The device store and the settings ("pairing") must
// outlive the handler.
http::Handler guard(devices::Store& devices, const Settings& settings, bool outside, http::Handler next);

// Paths an unpaired caller may reach: everything outside /api/ (the pages, pictures and
// fonts) and five API paths. Compared with the request's decoded, cleaned path, the same
// string the router matches, so no spelling of a guarded path looks free.
bool freePath(std::string_view path);

}  // namespace vimbrel::server
