// Marks the front puts on a request for the handlers behind it.
#pragma once

#include "http/request.h"

namespace vimbrel::server {

// The request came in through the remote-access listener (a bool, true when set).
extern const http::MarkKey outsideKey;
// The caller is a guest device (its device record).
extern const http::MarkKey guestKey;

// Whether the request came from outside the home.
bool cameFromOutside(const http::Request& r);

}  // namespace vimbrel::server
