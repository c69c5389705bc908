// The connect service's HTTPS listener. The project's HTTP engine speaks no TLS, so this
// small front does, with Boost.Beast's ssl_stream over Asio (OpenSSL, TLS 1.2 at least):
// it reads each request within its limits, hands it to the same handler chain as the
// plain listener (as an http::Request over a TextBody, the peer's address as remoteAddr,
// isTLS() true), buffers the answer and writes it back.
//
// Limits: a request's line and header fields together at most `headerLimit` bytes (431
// beyond), its body at most `bodyLimit`, or its path's own limit (413 beyond, unread),
// `requestTimeout` from a request's first byte to its end, `idleTimeout` between
// requests on a kept-alive connection, and at most `maxConnections` connections at once
// (one more is closed as soon as it is accepted).
//
// Thread-safety: start and stop from one thread; the connections are served by the
// front's own threads, each handler call on one of them (handlers are called
// concurrently, as the plain listener calls them).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "http/handler.h"

namespace vimbrel::connect_service {

struct TlsOptions {
  std::size_t headerLimit = 16 * 1024;
  std::chrono::milliseconds requestTimeout{10'000};
  std::chrono::milliseconds idleTimeout{60'000};
  std::size_t maxConnections = 512;
  // The largest body of a request, and the paths whose bodies may be larger or smaller.
  struct PathLimit {
    std::string path;
    std::size_t limit = 0;
  };
  std::size_t bodyLimit = 4096;
  std::vector<PathLimit> pathLimits;
  // The body limit of a request to `path`.
  std::size_t bodyLimitOf(std::string_view path) const {
    for (const PathLimit& p : pathLimits) {
      if (p.path == path) return p.limit;
    }
    return bodyLimit;
  }
  // The answer's largest body; a handler writing more fails its write.
  std::size_t answerLimit = 1 << 20;
  int threads = 4;         // move bytes, accept, time out
  int handlerThreads = 16;  // run the handlers, which may wait for the store
};

class TlsFront {
 public:
  // Listens on `address` ("host:port"; port 0 picks one) with the certificate chain and
  // key of these PEM files; fails with a sentence when either cannot be used.
  static Result<std::unique_ptr<TlsFront>> start(std::string_view address, const std::string& certFile,
                                                 const std::string& keyFile, http::Handler handler,
                                                 TlsOptions options = {});
  ~TlsFront();
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;

  // "ip:port" as bound.
  const std::string& address() const;
  // Stops accepting, ends every connection and waits for handlers that run.
  void stop();

  struct Impl;

 private:
  explicit TlsFront(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vimbrel::connect_service
