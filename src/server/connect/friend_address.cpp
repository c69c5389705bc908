#include "server/connect/friend_address.h"

#include <algorithm>

#include "base/text.h"

namespace vimbrel::server {

namespace {

// The IPv4 address at `at` of an IPv6 address's bytes.
http::IP v4At(const http::IP& ip, std::size_t at) {
  http::IP v4;
  for (std::size_t i = 0; i < 4; ++i) v4.bytes[i] = ip.bytes[at + i];
  return v4;
}

}  // namespace

bool publicAddress(const http::IP& ip) {
  if (http::homeAddress(ip)) return false;  // loopback, private, link-local, 100.64/10, fc00::/7
  const auto& b = ip.bytes;
  if (ip.v4) {
    // 0/8 (this network), 127/8 (loopback), 224/4 (multicast) and 240/4 (reserved, with
    // the broadcast address).
    return b[0] != 0 && b[0] != 127 && b[0] < 224;
  }
  if (b[0] == 0xff) return false;  // multicast
  // ::/96: the unspecified address, ::1 and the old IPv4-compatible form, which nothing
  // routes any more.
  bool zeros = true;
  for (std::size_t i = 0; i < 12; ++i) zeros = zeros && b[i] == 0;
  if (zeros) return false;
  // The forms that carry an IPv4 address are as public as the address they carry: NAT64
  // (64:ff9b::/96) and 6to4 (2002::/16) to a home or reserved address lead into a house.
  const bool nat64 = b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b &&
                     std::all_of(b.begin() + 4, b.begin() + 12, [](std::uint8_t x) { return x == 0; });
  if (nat64) return publicAddress(v4At(ip, 12));
  if (b[0] == 0x20 && b[1] == 0x02) return publicAddress(v4At(ip, 2));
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
