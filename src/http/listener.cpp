#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "base/format.h"
#include "http/server.h"

namespace vimbrel::http {
namespace {

std::string errnoText(int err) { return std::string(std::strerror(err)); }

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
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int Listener::release() { return std::exchange(fd_, -1); }

Result<Listener> Listener::bind(std::string_view address) {
  auto hp = splitHostPort(address);
  if (!hp) return std::unexpected(hp.error());
  auto [host, portText] = *hp;
  int port = -1;
  auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (ec != std::errc() || end != portText.data() + portText.size() || port < 0 || port > 65535) {
    return fail(errorf("listen tcp %s: unknown port", std::string(address)));
  }

  sockaddr_storage ss{};
  socklen_t len = 0;
  bool v6 = false;
  bool everywhere = host.empty();
  if (everywhere) {
    // Every interface, IPv4 and IPv6 alike.
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_any;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    len = sizeof(sockaddr_in6);
    v6 = true;
  } else {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* res = nullptr;
    int rc = ::getaddrinfo(host.c_str(), portText.c_str(), &hints, &res);
    if (rc != 0 || res == nullptr) {
      return fail(errorf("listen tcp %s: lookup %s: %s", std::string(address), host, std::string(gai_strerror(rc))));
    }
    std::memcpy(&ss, res->ai_addr, res->ai_addrlen);
    len = res->ai_addrlen;
    v6 = res->ai_family == AF_INET6;
    ::freeaddrinfo(res);
  }

  int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(errorf("listen tcp %s: socket: %s", std::string(address), errnoText(errno)));
  int one = 1;
  // Reuse lets a restarted copy bind while old connections linger in TIME_WAIT; the
  // port-sharing option is never set, so a second copy still cannot bind the address.
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (everywhere) {
    int zero = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    int err = errno;
    ::close(fd);
    return fail(errorf("listen tcp %s: bind: %s", std::string(address), errnoText(err)));
  }
  if (::listen(fd, 4096) != 0) {
    int err = errno;
    ::close(fd);
    return fail(errorf("listen tcp %s: listen: %s", std::string(address), errnoText(err)));
  }
  sockaddr_storage bound{};
  socklen_t blen = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &blen);
  char ip[INET6_ADDRSTRLEN] = {0};
  int boundPort = 0;
  std::string text;
  if (bound.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&bound);
    ::inet_ntop(AF_INET6, &a->sin6_addr, ip, sizeof ip);
    boundPort = ntohs(a->sin6_port);
    text = strf("[%s]:%d", ip, boundPort);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&bound);
    ::inet_ntop(AF_INET, &a->sin_addr, ip, sizeof ip);
    boundPort = ntohs(a->sin_port);
    text = strf("%s:%d", ip, boundPort);
  }
  return Listener(fd, std::move(text), boundPort, bound.ss_family == AF_INET6);
}

}  // namespace vimbrel::http
