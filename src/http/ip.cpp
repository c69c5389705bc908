#include "http/ip.h"

#include <arpa/inet.h>

#include <cstring>

namespace vimbrel::http {

std::optional<IP> parseIP(std::string_view text) {
  if (text.empty() || text.size() > INET6_ADDRSTRLEN) return std::nullopt;
  // inet_pton needs a zero-terminated string, which a view does not promise.
  const std::string s(text);
  IP ip;
  in_addr a4{};
  if (inet_pton(AF_INET, s.c_str(), &a4) == 1) {
    std::memcpy(ip.bytes.data(), &a4, 4);
    return ip;
  }
  in6_addr a6{};
  if (inet_pton(AF_INET6, s.c_str(), &a6) != 1) return std::nullopt;
  // The IPv4 address sits in the last four of the sixteen bytes.
  if (IN6_IS_ADDR_V4MAPPED(&a6)) {
    std::memcpy(ip.bytes.data(), &a6.s6_addr[12], 4);
    return ip;
  }
  ip.v4 = false;
  std::memcpy(ip.bytes.data(), &a6, 16);
  return ip;
}

bool isLoopback(const IP& ip) {
  if (ip.v4) return ip.bytes[0] == 127;
  for (int i = 0; i < 15; ++i) {
    if (ip.bytes[i] != 0) return false;
  }
  return ip.bytes[15] == 1;
}

bool homeAddress(const std::optional<IP>& ip) {
  if (!ip) return false;
  const auto& b = ip->bytes;
  if (ip->v4) {
    // The masks compare part of a byte: 0xf0 admits 172.16 to 172.31, and 0xc0 admits 100.64 to
    // 100.127.
    return b[0] == 127 || b[0] == 10 || (b[0] == 172 && (b[1] & 0xf0) == 16) || (b[0] == 192 && b[1] == 168) ||
           (b[0] == 169 && b[1] == 254) || (b[0] == 100 && (b[1] & 0xc0) == 64);
  }
  // The masks stand for fc00::/7 and fe80::/10.
  return isLoopback(*ip) || (b[0] & 0xfe) == 0xfc || (b[0] == 0xfe && (b[1] & 0xc0) == 0x80);
}

bool privateIPv4(const IP& ip) {
  const auto& b = ip.bytes;
  return ip.v4 && (b[0] == 10 || (b[0] == 172 && (b[1] & 0xf0) == 16) || (b[0] == 192 && b[1] == 168));
}

bool sharedIPv4(const IP& ip) { return ip.v4 && ip.bytes[0] == 100 && (ip.bytes[1] & 0xc0) == 64; }

std::string hostOnly(std::string_view hostPort) {
  if (!hostPort.empty() && hostPort.front() == '[') {
    std::size_t close = hostPort.find(']');
    return std::string(close == std::string_view::npos ? hostPort.substr(1) : hostPort.substr(1, close - 1));
  }
  // Only a single colon marks a port: "host:80" gives "host", while a bare "::1" is returned
  // whole.
  std::size_t colon = hostPort.find(':');
  if (colon != std::string_view::npos && hostPort.find(':', colon + 1) == std::string_view::npos) {
    return std::string(hostPort.substr(0, colon));
  }
  return std::string(hostPort);
}

}  // namespace vimbrel::http
