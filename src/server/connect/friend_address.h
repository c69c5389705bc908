// The address rule for a friend's server: what a share ticket or a friend may name as
// the place to reach a server. Only https to a public IP literal on port 443, so a
// ticket can never steer this server at a name, a home address or another port.
//
// Thread-safety: pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "http/ip.h"

namespace vimbrel::server {

// A global unicast address that is not a home address (http::homeAddress): not
// unspecified, loopback, multicast, broadcast or reserved, not private or link-local.
bool publicAddress(const http::IP& ip);

// "https://" and the host as written (a written ":443" kept) when `text` is an https URL
// with no user part, a path of "" or "/", no query or fragment, whose host is a public
// IP literal and whose port, when written, is 443. An error otherwise.
Result<std::string> friendAddress(std::string_view text);

}  // namespace vimbrel::server
