// Marks the front puts on a request for the handlers behind it.
#pragma once

#include "devices/device.h"
#include "http/request.h"

#include <string>

namespace vimbrel::server {

// The request came in through the remote-access listener (a bool, true when set).
extern const http::MarkKey outsideKey;
// The caller is a guest device (its device record).
extern const http::MarkKey guestKey;

// Whether the request came from outside the home.
bool cameFromOutside(const http::Request& r);
// The guest device the guard found for the request (its short id in `id`), or null.
const devices::PairedDevice* guestOf(const http::Request& r);

// The text one client's use is counted under: "guest:" and the guest device's id for a
// guest; else "address:" and the client's IP address when the request carries no device
// token of 8 characters or more (the loopback browser); else "device:" and the token's
// first 8 characters.
std::string deviceKey(const http::Request& r);

}  // namespace vimbrel::server
