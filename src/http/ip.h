// IP addresses as the front judges callers: parsing a literal, loopback, and the home
// test that the whole server uses.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vimbrel::http {

// An IPv4 or IPv6 address. An IPv6 address of the form ::ffff:a.b.c.d is kept as the
// IPv4 address inside it, so every test treats both spellings alike.
struct IP {
  bool v4 = true;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first four

  bool operator==(const IP&) const = default;
};

// A literal as inet_pton reads it: dotted quads only (no "127.1", no octal), IPv6 without
// a zone. Anything else is nullopt.
std::optional<IP> parseIP(std::string_view text);

bool isLoopback(const IP& ip);

// A home address: IPv4 loopback, private (10/8, 172.16/12, 192.168/16), link-local
// (169.254/16) or shared (100.64/10); IPv6 loopback, unique-local (fc00::/7) or
// link-local (fe80::/10). No address is not at home.
bool homeAddress(const std::optional<IP>& ip);

// IPv4 in 10/8, 172.16/12 or 192.168/16: a house's own network behind its router.
bool privateIPv4(const IP& ip);
// IPv4 in 100.64/10: shared by an Internet provider's customers behind its NAT, and taken
// by overlay networks for their members.
bool sharedIPv4(const IP& ip);

// The host of "host", "host:port", "[v6]" or "[v6]:port" (brackets removed). A bare IPv6
// literal (more than one colon) is taken whole.
std::string hostOnly(std::string_view hostPort);

}  // namespace vimbrel::http
