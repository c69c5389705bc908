/*
 * Wraps the Linux calls that a connection goes through, from listening to closing, and keeps no
 * state between them. listenTcp makes the listening descriptor, accept takes connections from it,
 * and the send and receive wrappers move what the kernel will take or give at that moment. When
 * one of them reports a full or empty buffer, waitFor blocks until another try is worthwhile.
 * Descriptors travel as plain integers, so whoever receives one must close it.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/format.h"
#include "base/os.h"
#include "http/sockets.h"

namespace vimbrel::http::sockets {

long sendSome(int fd, const char* data, std::size_t size) {
  return ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
}

long sendSomeOf(int fd, std::span<const std::string_view> pieces, bool more) {
  constexpr std::size_t kMost = 16;  // a write of more pieces sends the first ones, as any short write does
  iovec io[kMost];
  std::size_t n = 0;
  for (std::string_view p : pieces) {
    // Skipped before the limit is checked, so empty pieces use up none of the slots.
    if (p.empty()) continue;
    // With 20 non-empty pieces the first 16 go out and the returned count covers only those, so
    // the caller must resume from the count.
    if (n == kMost) break;
    io[n].iov_base = const_cast<char*>(p.data());
    io[n].iov_len = p.size();
    ++n;
  }
  // Zero here means there was nothing to send; a full buffer gives -1 instead.
  if (n == 0) return 0;
  msghdr m{};
  m.msg_iov = io;
  m.msg_iovlen = n;
  // MSG_MORE lets the kernel hold back a partly filled segment, to be joined with the bytes of the
  // next send.
  return ::sendmsg(fd, &m, MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0));
}

long sendFileSome(int fd, int fileFd, std::uint64_t& offset, std::size_t size) {
  auto off = static_cast<off_t>(offset);
  // sendfile takes no flag against blocking, so this relies on the socket itself being
  // non-blocking, as accept makes it. It moves `off` and leaves the file's own position alone.
  const ssize_t n = ::sendfile(fd, fileFd, &off, size);
  offset = static_cast<std::uint64_t>(off);
  return n;
}

long receiveSome(int fd, char* into, std::size_t size) { return ::recv(fd, into, size, MSG_DONTWAIT); }

long readAt(int fd, char* into, std::size_t size, std::uint64_t offset) {
  return ::pread(fd, into, size, static_cast<off_t>(offset));
}

Wait waitFor(int fd, Want want, int timeoutMs) {
  const short events = want == Want::read ? POLLIN : POLLOUT;
  pollfd p{fd, events, 0};
  const int r = ::poll(&p, 1, timeoutMs);
  // An error together with the wanted event still counts as ready, so bytes that arrived before
  // the error can be read. A hang-up alone is ready too: the next call on the socket then reports
  // the end.
  if (r > 0) return (p.revents & (POLLERR | POLLNVAL)) == 0 || (p.revents & events) != 0 ? Wait::ready : Wait::gone;
  if (r == 0) return Wait::timedOut;
  return errno == EINTR ? Wait::interrupted : Wait::failed;
}

Peer peek(int fd) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  // A timeout of 0 makes this a glance, and a failed poll counts as quiet rather than as a lost
  // client.
  if (::poll(&p, 1, 0) <= 0) return Peer::quiet;
  char c;
  const ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  // Waiting bytes win over a hang-up: a client that sent a request and then closed is seen as sent
  // until those bytes are read.
  if (n > 0) return Peer::sent;
  if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return Peer::gone;
  return Peer::quiet;
}

Accepted accept(int listenFd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  Accepted a;
  // The flags are set by the accept itself, so a child process started at the same moment cannot
  // inherit the descriptor.
  a.fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (a.fd < 0) return a;
  int one = 1;
  ::setsockopt(a.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  char ip[INET6_ADDRSTRLEN] = {0};
  a.ipv6 = ss.ss_family == AF_INET6;
  if (a.ipv6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
    // The IPv4 address is the last 4 of the 16 bytes, hence the index 12 below.
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      // A dual-stack listener sees IPv4 callers as mapped addresses: name them plainly.
      ::inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], ip, sizeof ip);
      a.remote = strf("%s:%d", ip, ntohs(in6->sin6_port));
    } else {
      ::inet_ntop(AF_INET6, &in6->sin6_addr, ip, sizeof ip);
      a.remote = strf("[%s]:%d", ip, ntohs(in6->sin6_port));
    }
  } else {
    auto* in4 = reinterpret_cast<sockaddr_in*>(&ss);
    ::inet_ntop(AF_INET, &in4->sin_addr, ip, sizeof ip);
    a.remote = strf("%s:%d", ip, ntohs(in4->sin_port));
  }
  return a;
}

void closeFd(int fd) { ::close(fd); }

Result<Listening> listenTcp(std::string_view address, const std::string& host, const std::string& portText, int port) {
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
    // The port must be a number; service names are not looked up. The family is left open, so the
    // host may resolve to IPv4 or IPv6.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* res = nullptr;
    int rc = ::getaddrinfo(host.c_str(), portText.c_str(), &hints, &res);
    if (rc != 0 || res == nullptr) {
      return fail(errorf("listen tcp %s: lookup %s: %s", std::string(address), host, std::string(gai_strerror(rc))));
    }
    // Only the first address found is used, copied out before the list is freed.
    std::memcpy(&ss, res->ai_addr, res->ai_addrlen);
    len = res->ai_addrlen;
    v6 = res->ai_family == AF_INET6;
    ::freeaddrinfo(res);
  }

  int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(errorf("listen tcp %s: socket: %s", std::string(address), os::errnoText(errno)));
  int one = 1;
  // Reuse lets a restarted copy bind while old connections linger in TIME_WAIT; the
  // port-sharing option is never set, so a second copy still cannot bind the address.
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Must come before bind. Setting it explicitly keeps the system's default from limiting the
  // socket to IPv6.
  if (everywhere) {
    int zero = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    // Saved first, because close may overwrite errno.
    int err = errno;
    ::close(fd);
    return fail(errorf("listen tcp %s: bind: %s", std::string(address), os::errnoText(err)));
  }
  if (::listen(fd, 4096) != 0) {
    int err = errno;
    ::close(fd);
    return fail(errorf("listen tcp %s: listen: %s", std::string(address), os::errnoText(err)));
  }
  // Asks the kernel what was bound, since with port 0 the real port is known only now.
  sockaddr_storage bound{};
  socklen_t blen = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &blen);
  char ip[INET6_ADDRSTRLEN] = {0};
  Listening l;
  l.fd = fd;
  l.ipv6 = bound.ss_family == AF_INET6;
  if (l.ipv6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&bound);
    ::inet_ntop(AF_INET6, &a->sin6_addr, ip, sizeof ip);
    l.port = ntohs(a->sin6_port);
    l.address = strf("[%s]:%d", ip, l.port);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&bound);
    ::inet_ntop(AF_INET, &a->sin_addr, ip, sizeof ip);
    l.port = ntohs(a->sin_port);
    l.address = strf("%s:%d", ip, l.port);
  }
  return l;
}

}  // namespace vimbrel::http::sockets
