// The HTTP/1.1 listener. An idle keep-alive connection, a slow header or a slow small
// body is a pending operation, not a thread. Once a request's header and (up to
// bodyReadAhead) its body are in, its handler runs at once on the thread that read them; the server keeps enough threads free while handlers block,
// so a handler may wait for minutes without delaying anyone else. Handlers never see
// sockets; see request.h and response.h.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "http/handler.h"

namespace vimbrel::http {

struct ServerOptions {
  // From the accept, or from the first byte of a later request, to its header's end.
  std::chrono::milliseconds headerTimeout{10'000};
  // How long a kept-alive connection may wait for its next request.
  std::chrono::milliseconds idleTimeout{120'000};
  // The request line and header fields together; beyond it the answer is 431.
  std::size_t headerLimit = 64 * 1024;
  // A body that stops arriving for this long fails to read.
  std::chrono::milliseconds bodyIdleTimeout{120'000};
  // From the end of a request's header to the end of its body, however steadily the bytes
  // come: a body read ahead that misses it is answered 408 and its connection closed; a
  // handler's own read of a larger body fails with ErrBodyTimedOut.
  std::chrono::milliseconds bodyTimeout{30'000};
  // A body of at most this many bytes (as declared, or chunked so far) is read by the
  // event loop before the handler runs, so a slow one holds no thread; the handler then
  // reads it from memory. A larger body is read by the handler when it asks, through its
  // cap. Every endpoint's cap is below this.
  std::size_t bodyReadAhead = 64 * 1024;
  // The connections one caller address may hold open at once; one more is closed as soon
  // as it is accepted, until one of them ends. A browser opens six to ten.
  std::size_t connectionsPerAddress = 256;
  // Event loops, each starting with one thread of its own; 0 picks one per processor
  // the starting thread may run on (its affinity mask; 2 to 8).
  int ioThreads = 0;
};

// A bound, listening TCP socket (close-on-exec, so no child process inherits it).
class Listener {
 public:
  // "host:port", "[v6]:port", or ":port" for every interface; port 0 picks a free one.
  static Result<Listener> bind(std::string_view address);

  Listener(Listener&& other) noexcept;
  Listener& operator=(Listener&& other) noexcept;
  Listener(const Listener&) = delete;
  ~Listener();

  int fd() const { return fd_; }
  // The bound address, "ip:port" ("[ip]:port" for IPv6).
  const std::string& address() const { return address_; }
  int port() const { return port_; }
  bool isIPv6() const { return ipv6_; }
  void close();
  // Gives up ownership of the descriptor.
  int release();

 private:
  Listener(int fd, std::string address, int port, bool ipv6);
  int fd_ = -1;
  std::string address_;
  int port_ = 0;
  bool ipv6_ = false;
};

class HttpServer {
 public:
  // Starts serving on the listener in the background.
  static Result<std::unique_ptr<HttpServer>> start(Listener listener, Handler handler, ServerOptions options = {});
  ~HttpServer();

  const std::string& address() const;
  // Stops accepting, closes every connection (idle and parked ones at once, without an
  // answer), asks running handlers to stop (their stop tokens) and waits until they have
  // returned and their connections closed.
  void stop();
  // Stops accepting at once, lets running handlers finish for up to `grace`, then stops
  // as stop() does. Idle connections are closed then too.
  void shutdown(std::chrono::milliseconds grace);
  // Blocks until the server stops; fails when accepting failed for good.
  Result<void> wait();

  struct Stats {
    std::size_t connections = 0;     // open connections
    std::size_t activeHandlers = 0;  // handlers running now
    std::size_t threads = 0;         // threads serving the connections and their handlers
    std::size_t bodiesArriving = 0;  // bodies the event loop is reading ahead of their handlers
    std::size_t parked = 0;          // requests whose answers wait for a wake, holding no thread
    std::size_t refused = 0;         // connections closed at once: their address held its bound
  };
  Stats stats() const;

  struct Impl;

 private:
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vimbrel::http
