#include "server/connect/friend_address.h"

#include "base/text.h"

namespace vimbrel::server {

bool publicAddress(const http::IP& ip) {
  if (http::homeAddress(ip)) return false;
  const auto& b = ip.bytes;
  if (ip.v4) {
    // 0/8 (this network), 127/8 (loopback), 224/4 (multicast) and 240/4 (reserved, with
    // the broadcast address).
    return b[0] != 0 && b[0] != 127 && b[0] < 224;
  }
  bool zero = true;
  for (std::size_t i = 0; i < 15; ++i) zero = zero && b[i] == 0;
  if (zero && (b[15] == 0 || b[15] == 1)) return false;  // :: and ::1
  if (b[0] == 0xff) return false;                        // multicast
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return false;  // link-local
  return true;
}

Result<std::string> friendAddress(std::string_view text) {
  const auto refuse = [] { return fail("not a public https address"); };
  constexpr std::string_view kScheme = "https://";
  if (text.size() < kScheme.size() || text::asciiLower(text.substr(0, kScheme.size())) != kScheme) return refuse();
  std::string_view rest = text.substr(kScheme.size());
  const std::size_t end = rest.find_first_of("/?#");
  const std::string_view host = rest.substr(0, end);
  const std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (!tail.empty() && tail != "/") return refuse();
  if (host.empty() || host.find('@') != std::string_view::npos) return refuse();

  std::string_view literal = host;
  std::string_view port;
  if (host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return refuse();
    literal = host.substr(1, close - 1);
    const std::string_view after = host.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return refuse();
      port = after.substr(1);
      if (port.empty()) return refuse();
    }
    if (literal.find(':') == std::string_view::npos) return refuse();  // brackets hold IPv6 only
  } else {
    const std::size_t colon = host.find(':');
    if (colon != std::string_view::npos) {
      literal = host.substr(0, colon);
      port = host.substr(colon + 1);
      if (port.empty()) return refuse();
    }
  }
  if (!port.empty() && port != "443") return refuse();
  const std::optional<http::IP> ip = http::parseIP(literal);
  if (!ip || !publicAddress(*ip)) return refuse();
  return std::string(kScheme) + std::string(host);
}

}  // namespace vimbrel::server
