// The owner check: routes that change the server's settings run only for a browser on
// the server computer itself, reached through the loopback listener by an IP address or
// "localhost", from our own page.
#pragma once

#include <string>

#include "http/handler.h"

namespace vimbrel::server {

// True when any of X-Forwarded-For, Forwarded or Via is present and not empty.
bool passedOn(const http::Request& r);

// "" when the request's Host, Origin and Sec-Fetch-Site fit a page of ours opened at an
// IP address or localhost; otherwise the refusal sentence.
std::string notFromOurPage(const http::Request& r);

// The route runs only for the owner (refusals: 403 "settings can only be changed on the
// server computer", or the sentence of notFromOurPage).
http::Handler localOnly(http::Handler h);

}  // namespace vimbrel::server
