// The owner check and the home-network check. Routes that change the server's settings
// run only for a browser on the server computer itself, reached through the loopback
// listener by an IP address or "localhost", from our own page; a few others run only for
// callers on the home network that are neither guests nor from outside.
#pragma once

#include <string>

#include "http/handler.h"

namespace vimbrel::server {

// True when any of X-Forwarded-For, Forwarded or Via is present and not empty.
bool passedOn(const http::Request& r);

// The caller is on the server computer itself: a loopback address, not from outside and
// not passed on by a proxy. Unlike the owner check, the page it came from does not matter.
bool atServerComputer(const http::Request& r);

// "" when the request's Host, Origin and Sec-Fetch-Site fit a page of ours opened at an
// IP address or "localhost"; otherwise the refusal sentence. An Origin of "null" fails,
// for every method.
std::string notFromOurPage(const http::Request& r);

// The owner check: the route runs only for a loopback caller without the outside mark,
// not passed on by a proxy, from our own page (refusals: 403 "settings can only be
// changed on the server computer", or the sentence of notFromOurPage). localOnly guards
// the settings routes, localUpload the backup upload, whose body is not JSON.
http::Handler localOnly(http::Handler h);
http::Handler localUpload(http::Handler h);

// The route runs only for a caller at a home address that carries neither the guest nor
// the outside mark (refusal: 403 "only from the home network").
http::Handler atHome(http::Handler h);

}  // namespace vimbrel::server
