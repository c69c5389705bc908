// One GET to a server on the loopback address, for the benchmarks that measure whole
// answers over a real listener.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace vimbrel::bench {

// A new connection to the port on 127.0.0.1, or -1.
inline int connectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What comes on the connection until the other side closes it; the descriptor is closed.
inline std::string readToEnd(int fd) {
  std::string in;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    in.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return in;
}

// One GET on a new connection, read to its end; the status, or 0 when the exchange
// failed. `bytes` is the size of the whole answer, head included.
inline int fetch(int port, const std::string& target, std::size_t& bytes) {
  const int fd = connectLoopback(port);
  if (fd < 0) return 0;
  const std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
    ::close(fd);
    return 0;
  }
  const std::string in = readToEnd(fd);
  bytes = in.size();
  if (!in.starts_with("HTTP/1.1 ")) return 0;
  return std::atoi(in.c_str() + 9);
}

inline int fetch(int port, const std::string& target) {
  std::size_t ignored = 0;
  return fetch(port, target, ignored);
}

}  // namespace vimbrel::bench
