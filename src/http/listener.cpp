/*
 * Turns a listen address given as text into a listening socket and owns that socket afterwards.
 * bind() splits the text, checks the port and hands both to sockets::listenTcp; a failure at any
 * step comes back as the error, with no Listener made. In a Listener, fd_ is either a descriptor
 * it has to close or -1, and the moves, close() and release() all keep to that, so one descriptor
 * is not closed twice.
 */
#include <charconv>

#include "base/format.h"
#include "http/server.h"
#include "http/sockets.h"

namespace vimbrel::http {
namespace {

// Splits "host:port", "[v6]:port" and ":port".
Result<std::pair<std::string, std::string>> splitHostPort(std::string_view address) {
  if (!address.empty() && address.front() == '[') {
    std::size_t close = address.find(']');
    if (close == std::string_view::npos || close + 1 >= address.size() || address[close + 1] != ':') {
      return fail(errorf("address %s: missing port in address", std::string(address)));
    }
    return std::pair{std::string(address.substr(1, close - 1)), std::string(address.substr(close + 2))};
  }
  std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return fail(errorf("address %s: missing port in address", std::string(address)));
  // An IPv6 literal needs its brackets: in "::1:80" nothing tells the port from the address, so
  // the first and last colon must be the same one. ":80" passes with an empty host.
  if (address.find(':') != colon) return fail(errorf("address %s: too many colons in address", std::string(address)));
  return std::pair{std::string(address.substr(0, colon)), std::string(address.substr(colon + 1))};
}

}  // namespace

Listener::Listener(int fd, std::string address, int port, bool ipv6)
    : fd_(fd), address_(std::move(address)), port_(port), ipv6_(ipv6) {}

Listener::Listener(Listener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), address_(std::move(other.address_)), port_(other.port_), ipv6_(other.ipv6_) {}

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    address_ = std::move(other.address_);
    port_ = other.port_;
    ipv6_ = other.ipv6_;
  }
  return *this;
}

Listener::~Listener() { close(); }

void Listener::close() {
  if (fd_ >= 0) sockets::closeFd(fd_);
  fd_ = -1;
}

// The caller owns the descriptor from here on; the -1 left behind keeps the destructor from
// closing it.
int Listener::release() { return std::exchange(fd_, -1); }

Result<Listener> Listener::bind(std::string_view address) {
  auto hp = splitHostPort(address);
  if (!hp) return std::unexpected(hp.error());
  auto [host, portText] = *hp;
  int port = -1;
  auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  // from_chars stops at the first character that is no digit, so `end` must have reached the end
  // of the text: "80x" is refused, and so is an empty port. Port 0 passes.
  if (ec != std::errc() || end != portText.data() + portText.size() || port < 0 || port > 65535) {
    return fail(errorf("listen tcp %s: unknown port", std::string(address)));
  }

  auto listening = sockets::listenTcp(address, host, portText, port);
  if (!listening) return std::unexpected(listening.error());
  return Listener(listening->fd, std::move(listening->address), listening->port, listening->ipv6);
}

}  // namespace vimbrel::http
