// The FFmpeg slots as the video routes take them: the client key and share of the
// request's caller, and the busy answer when none is free.
#pragma once

#include <optional>

#include "http/request.h"
#include "http/response.h"
#include "stream/slots.h"

namespace vimbrel::server {

// How many slots the request's client may hold at once: a guest 2, a guest device that
// is a friend's server the screens it was given (2 when none), anyone else 3.
int slotShareOf(const http::Request& r);

// A slot for the request's client (deviceKey), or nullopt when none may be taken.
std::optional<stream::Slot> takeFFmpeg(stream::Slots& slots, const http::Request& r);

// 503 with "Retry-After: 5": "Vimbrel is busy converting for other screens. Try again
// in a moment."
void busy(http::ResponseWriter& w);

}  // namespace vimbrel::server
