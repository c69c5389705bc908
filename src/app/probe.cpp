/*
 * Makes one plain HTTP request over a non-blocking TCP socket and judges the reply by its first
 * bytes alone. The connect and the reads wait in poll against one shared deadline, set after the
 * name lookup, and a failure at any step gives false.
 */
#include "app/probe.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace vimbrel::app {

bool probe(const std::string& localAddress, std::chrono::milliseconds within) {
  std::string hostPort = localAddress.substr(localAddress.find("://") == std::string::npos ? 0 : localAddress.find("://") + 3);
  std::string host = hostPort, port = "80";
  // "[::1]:8080" gives host "::1" and port "8080": getaddrinfo takes no brackets, and the
  // address's own colons must not be taken for the port's.
  if (!hostPort.empty() && hostPort.front() == '[') {
    std::size_t close = hostPort.find(']');
    host = hostPort.substr(1, close - 1);
    if (close + 1 < hostPort.size() && hostPort[close + 1] == ':') port = hostPort.substr(close + 2);
  } else if (std::size_t colon = hostPort.rfind(':'); colon != std::string::npos) {
    host = hostPort.substr(0, colon);
    port = hostPort.substr(colon + 1);
  }
  // ":8080" names no host, so the loopback address stands in.
  if (host.empty()) host = "127.0.0.1";
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0 || res == nullptr) return false;
  int fd = ::socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  bool answered = false;
  auto deadline = std::chrono::steady_clock::now() + within;
  // Never below zero, since poll takes a negative timeout as waiting forever.
  auto left = [&] {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<long long>(0, ms.count()));
  };
  if (fd >= 0) {
    int rc = ::connect(fd, res->ai_addr, res->ai_addrlen);
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    // Writable means only that the connect has ended; SO_ERROR tells whether it succeeded.
    bool connected = rc == 0 || (errno == EINPROGRESS && ::poll(&p, 1, left()) > 0 &&
                                 ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0);
    std::string request = "GET /api/library HTTP/1.1\r\nHost: " + hostPort + "\r\nConnection: close\r\n\r\n";
    if (connected && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      std::string got;
      // TCP may split the reply, say "HT" then "TP/1.1", so reads add up until five bytes can be
      // compared.
      while (got.size() < 5 && left() > 0) {
        pollfd r{fd, POLLIN, 0};
        if (::poll(&r, 1, left()) <= 0) break;
        char buf[64];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
      }
      answered = got.starts_with("HTTP/");
    }
    ::close(fd);
  }
  ::freeaddrinfo(res);
  return answered;
}

}  // namespace vimbrel::app
