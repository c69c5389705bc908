#include "server/front/shield.h"

#include <unistd.h>

#include <array>
#include <climits>
#include <mutex>

#include "base/text.h"
#include "http/ip.h"
#include "server/front/wrappers_testing.h"

namespace vimbrel::server {

namespace {

bool allDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The host of a Host value: a port is split off when the value has one ("h:p",
// "[v6]:p"); otherwise the value is taken whole. Brackets are removed only as a pair
// around the whole host, so "[::1" stays what it is: not an address.
std::string_view hostPart(std::string_view v) {
  if (v.starts_with('[')) {
    std::size_t close = v.find(']');
    if (close != std::string_view::npos && (close + 1 == v.size() || v[close + 1] == ':')) {
      return v.substr(1, close - 1);
    }
    return v;
  }
  std::size_t colon = v.find(':');
  if (colon != std::string_view::npos && v.find(':', colon + 1) == std::string_view::npos) return v.substr(0, colon);
  return v;
}

std::once_flag ownHostOnce;
std::string ownHostName;

// Linux host names may be fully qualified ("box.example.org"); the name the household's
// resolvers (mDNS, routers) answer for is its first label, as on systems whose host
// name is a single label.
std::string readOwnHost() {
  std::array<char, HOST_NAME_MAX + 2> buf{};
  if (gethostname(buf.data(), buf.size() - 1) != 0) return {};
  std::string_view name(buf.data());
  return text::asciiLower(name.substr(0, name.find('.')));
}

// Characters an Origin's authority may hold (RFC 3986 host, port and user information,
// plus what browsers put in IPv6 literals); anything else makes it unreadable.
bool authorityChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  if (static_cast<unsigned char>(c) >= 0x80) return true;
  return std::string_view("-._~!$&'()*+,;=:[]%").find(c) != std::string_view::npos;
}

}  // namespace

const std::string& ownHost() {
  std::call_once(ownHostOnce, [] { ownHostName = readOwnHost(); });
  return ownHostName;
}

bool hostAllowed(std::string_view value) {
  std::string_view host = hostPart(value);
  host = host.substr(0, host.find('%'));
  if (http::parseIP(host)) return true;
  if (host.ends_with('.')) host.remove_suffix(1);
  if (host.empty()) return false;
  std::string name = text::asciiLower(host);
  if (name == "localhost") return true;
  const std::string& own = ownHost();
  if (own.empty() || !name.starts_with(own)) return false;
  std::string_view ending = std::string_view(name).substr(own.size());
  for (std::string_view allowed : {"", ".local", ".lan", ".home", ".home.arpa", ".localdomain", ".fritz.box"}) {
    if (ending == allowed) return true;
  }
  return false;
}

std::optional<OriginParts> parseOrigin(std::string_view origin) {
  std::size_t colon = origin.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view scheme = origin.substr(0, colon);
  if (!((scheme[0] >= 'a' && scheme[0] <= 'z') || (scheme[0] >= 'A' && scheme[0] <= 'Z'))) return std::nullopt;
  for (char c : scheme) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!ok) return std::nullopt;
  }
  for (char c : origin) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == ' ') return std::nullopt;
  }
  OriginParts parts{text::asciiLower(scheme), {}};
  std::string_view rest = origin.substr(colon + 1);
  // "scheme:opaque" has no host.
  if (!rest.starts_with("//")) return parts;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  for (std::size_t i = 0; i < authority.size(); ++i) {
    char c = authority[i];
    if (!authorityChar(c)) return std::nullopt;
    if (c == '%' && (i + 2 >= authority.size() || !text::hexDigit(authority[i + 1]) || !text::hexDigit(authority[i + 2]))) {
      return std::nullopt;
    }
  }
  std::string_view port;
  if (authority.starts_with('[')) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else {
    if (authority.find_first_of("[]") != std::string_view::npos) return std::nullopt;
    if (std::size_t c = authority.rfind(':'); c != std::string_view::npos) port = authority.substr(c + 1);
  }
  if (!allDigits(port)) return std::nullopt;
  parts.host = std::string(authority);
  return parts;
}

bool sameSiteOrigin(std::string_view origin, std::string_view host) {
  if (origin.empty() || origin == "null") return true;
  auto parts = parseOrigin(origin);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https")) return true;
  return text::equalsIgnoreCase(parts->host, host);
}

namespace {

// The media type of a Content-Type value: before any parameter, blanks trimmed, lower case.
std::string mediaType(std::string_view contentType) {
  return text::asciiLower(text::trim(contentType.substr(0, contentType.find(';')), text::kBlanks));
}

}  // namespace

http::Handler shield(http::Handler next) {
  return [next = std::move(next)](http::Request& r, http::ResponseWriter& w) {
    http::Headers& h = w.header();
    h.set("X-Content-Type-Options", "nosniff");
    // The trailer page is shown in a frame of our own page, and the video site's player
    // inside it needs the page's referrer.
    if (r.path() != "/trailer.html") {
      h.set("Referrer-Policy", "no-referrer");
      h.set("X-Frame-Options", "DENY");
      h.set("Content-Security-Policy", "frame-ancestors 'none'");
    }
    std::string_view host = r.header("Host");
    if (!hostAllowed(host)) {
      http::writeError(w, 403, "not available under this name");
      return;
    }
    const std::string& m = r.method();
    if (m != "GET" && m != "HEAD" && m != "OPTIONS") {
      if (!sameSiteOrigin(r.header("Origin"), host)) {
        http::writeError(w, 403, "not available from another site");
        return;
      }
      // A cross-site form can post text without asking first; it cannot post JSON
      // without a preflight that we never grant.
      if (m != "DELETE" && r.path() != "/api/backup/restore" &&
          mediaType(r.header("Content-Type")) != "application/json") {
        http::writeError(w, 415, "send JSON");
        return;
      }
    }
    next(r, w);
  };
}

void setOwnHostForTesting(std::string name) {
  std::call_once(ownHostOnce, [] {});
  ownHostName = std::move(name);
}

}  // namespace vimbrel::server
