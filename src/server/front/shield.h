// The shield: security headers on every answer, and the Host, Origin and body-type rules
// that keep other sites (and DNS-rebinding names) away from the API.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/handler.h"

namespace vimbrel::server {

// Whether the Host value (host and optional port) names this server: any IP address
// literal (an IPv6 zone allowed), "localhost", or the computer's own name alone or with
// ".local", ".lan", ".home", ".home.arpa", ".localdomain" or ".fritz.box"; letter case
// and one trailing dot do not matter.
bool hostAllowed(std::string_view host);

// Whether a state-changing request's Origin may be served: an empty, "null", unreadable
// or non-web (neither http nor https) Origin passes; an http or https Origin passes only
// when its host and port equal the request's Host, letter case aside.
bool sameSiteOrigin(std::string_view origin, std::string_view host);

// The parts of an Origin value the checks compare: the scheme in lower case and the
// authority ("host" or "host:port", as written). nullopt when the value is not an
// address with a scheme ("null", "//host", a bad port, stray characters).
struct OriginParts {
  std::string scheme;
  std::string host;
};
std::optional<OriginParts> parseOrigin(std::string_view origin);

// The computer's host name in lower case, read once; "" when it cannot be read.
const std::string& ownHost();

// The shield middleware (second in the chain, inside withGzip).
http::Handler shield(http::Handler next);

}  // namespace vimbrel::server
