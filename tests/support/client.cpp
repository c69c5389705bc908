/*
 * Speaks HTTP over one blocking TCP socket and reports trouble through return values: a failed
 * connect leaves the client unconnected, and a failed send or read gives false or nothing.
 * Received bytes gather in pending_, from which an answer takes what it needs, so the next read on
 * the connection starts with the rest. The waiting calls turn their timeout into one deadline and
 * give each poll what is left of it.
 */
#include "support/client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstring>

#include "http/server.h"

namespace vimbrel::testing {

namespace bhttp = boost::beast::http;

Client::Client(const std::string& address, const std::string& from) {
  // Split at the last colon, since an IPv6 address has colons of its own: "[::1]:8080" gives port
  // 8080 and, once the brackets are off, the host ::1 that inet_pton takes.
  std::string host = address.substr(0, address.rfind(':'));
  int port = std::stoi(address.substr(address.rfind(':') + 1));
  bool v6 = !host.empty() && host.front() == '[';
  if (v6) host = host.substr(1, host.size() - 2);
  fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage ss{};
  socklen_t len;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET6, host.c_str(), &a->sin6_addr);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &a->sin_addr);
    len = sizeof *a;
  }
  // Binding has to come before connect, which would otherwise choose the local address itself. The
  // port stays 0, so the system picks one. An IPv6 target together with `from` leaves the client
  // closed.
  if (!from.empty()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (v6 || inet_pton(AF_INET, from.c_str(), &local.sin_addr) != 1 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      close();
      return;
    }
  }
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&ss), len) != 0) close();
}

Client::~Client() { close(); }

void Client::close() {
  if (fd_ >= 0) ::close(fd_);
  // Keeps the destructor from closing the same number again after an explicit close, when it may
  // belong to another file.
  fd_ = -1;
}

bool Client::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed connection into an error where a SIGPIPE would end the test program.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

namespace {
// Reads what is there within the timeout; 0 on close, -1 on timeout or error.
ssize_t readSome(int fd, std::string& into, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return -1;
  char buf[65536];
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  if (n > 0) into.append(buf, static_cast<std::size_t>(n));
  return n;
}
}  // namespace

std::optional<Answer> Client::read(bool head, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(boost::none);
  // The answer to HEAD may give a Content-Length with no body behind it; without this the parser
  // would wait for those bytes.
  parser.skip(head);
  while (true) {
    boost::system::error_code ec;
    while (!pending_.empty() && !parser.is_done()) {
      // A call may stop after the header with body bytes still unused, so the loop feeds it the
      // rest. When nothing is used, more has to come from the socket.
      std::size_t used = parser.put(boost::asio::buffer(pending_), ec);
      if (ec == bhttp::error::need_more) {
        ec = {};
        if (used == 0) break;
      }
      if (ec) return std::nullopt;
      pending_.erase(0, used);
      if (used == 0) break;
    }
    if (parser.is_done()) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    ssize_t n = readSome(fd_, pending_, left);
    if (n == 0) {
      // A close before the first byte is no answer (Beast's end of input needs some).
      if (!parser.got_some()) return std::nullopt;
      // A body with neither a length nor chunks ends with the connection. This completes such an
      // answer and fails for one cut short.
      parser.put_eof(ec);
      if (ec || !parser.is_done()) return std::nullopt;
      break;
    }
    if (n < 0) return std::nullopt;
  }
  Answer a;
  auto& msg = parser.get();
  a.status = static_cast<int>(msg.result_int());
  for (const auto& f : msg) a.headers.add(std::string(f.name_string()), std::string(f.value()));
  a.body = msg.body();
  a.keepAlive = msg.keep_alive();
  return a;
}

std::string Client::readAll(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string out = std::move(pending_);
  pending_.clear();
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (readSome(fd_, out, left) <= 0) break;
  }
  return out;
}

bool Client::skip(std::uint64_t bytes, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Bytes left from an earlier read count too, and whole reads are dropped, so more than asked can
  // go.
  std::uint64_t got = pending_.size();
  pending_.clear();
  while (got < bytes) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    std::string sink;
    ssize_t n = readSome(fd_, sink, left);
    if (n == 0) return false;
    if (n > 0) got += static_cast<std::uint64_t>(n);
  }
  return true;
}

bool Client::closedByServer(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    std::string sink;
    ssize_t n = readSome(fd_, sink, left);
    if (n == 0) return true;
    if (n < 0) {
      // A reset shows as an error, not as the 0 of an orderly end, and counts as closed too.
      if (errno == ECONNRESET) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
    }
  }
}

std::optional<Answer> request(const std::string& address, const std::string& method, const std::string& target,
                              const std::string& extra, const std::string& body) {
  Client c(address);
  if (!c.connected()) return std::nullopt;
  // "Host: 127.0.0.1" unless the extra lines name a host of their own.
  const bool ownHost = extra.starts_with("Host:") || extra.find("\r\nHost:") != std::string::npos;
  std::string text = method + " " + target + " HTTP/1.1\r\n" + (ownHost ? "" : "Host: 127.0.0.1\r\n") + extra;
  if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "\r\n" + body;
  if (!c.send(text)) return std::nullopt;
  return c.read(method == "HEAD");
}

int freePort() {
  auto l = http::Listener::bind("127.0.0.1:0");
  return l ? l->port() : 0;
}

}  // namespace vimbrel::testing
