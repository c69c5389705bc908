// A plain HTTP/1.1 client for tests of a real listener: it sends exactly the bytes it is
// given and parses answers independently of the server's own code.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "http/headers.h"

namespace vimbrel::testing {

struct Answer {
  int status = 0;
  http::Headers headers;
  std::string body;
  bool keepAlive = true;
};

class Client {
 public:
  // "ip:port" as the listener reports it; `from`, when given, is the IPv4 address the
  // client's end is bound to (any of 127.0.0.0/8 reaches a loopback listener).
  explicit Client(const std::string& address, const std::string& from = "");
  ~Client();
  Client(const Client&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool send(std::string_view bytes);
  // Reads one answer; `head` for the answer to a HEAD request (no body follows).
  std::optional<Answer> read(bool head = false, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Everything until the server closes (or the timeout), unparsed.
  std::string readAll(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Reads and drops at least `bytes` bytes of what comes; false when the connection
  // closed or the timeout passed first.
  bool skip(std::uint64_t bytes, std::chrono::milliseconds timeout);
  // Waits until the server closes the connection; false on timeout.
  bool closedByServer(std::chrono::milliseconds timeout);
  void close();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::string pending_;  // bytes read beyond the last answer
};

// One request on a new connection. `extra` is raw header lines, each ending "\r\n"; the
// Host is 127.0.0.1 unless they hold a Host line.
std::optional<Answer> request(const std::string& address, const std::string& method, const std::string& target,
                              const std::string& extra = "", const std::string& body = "");

// A free port on 127.0.0.1 (bound and released at once).
int freePort();

}  // namespace vimbrel::testing
