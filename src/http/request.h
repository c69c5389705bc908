// One request as a handler sees it. Handlers are plain synchronous functions: they read
// the request, write the answer, may block for as long as they need (long polls,
// streams), and learn from stopToken() when the client went away.
#pragma once

#include <any>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "http/headers.h"

namespace vimbrel::http {

class Wake;

// The text of a body read beyond its cap; readBody fails with it.
extern const Error ErrBodyTooLarge;
// A body that did not arrive whole within the server's body deadline.
extern const Error ErrBodyTimedOut;

// Where a request's body comes from: the connection, or a text in tests.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Reads the whole body, failing with ErrBodyTooLarge once more than `cap` bytes came.
  virtual Result<std::string> readAll(std::size_t cap) = 0;
};

// A key for a value that the front attaches to a request for the handlers behind it
// (the guest device, the outside mark, the age limit). Each key is one static object.
struct MarkKey {
  const char* name;
};

class Request {
 public:
  struct Parts {
    std::string method;    // as sent: "GET", "POST", ...
    std::string target;    // the request target as sent
    std::string path;      // decoded and cleaned (see http/path.h)
    std::string rawQuery;  // after "?", as sent
    Headers headers;
    std::string remoteAddr;  // "ip:port"; IPv6 in brackets
    int versionMinor = 1;    // HTTP/1.x
    bool tls = false;        // came over TLS (the remote-access listener)
  };

  Request(Parts parts, std::shared_ptr<BodySource> body, std::stop_token stop);

  const std::string& method() const { return parts_.method; }
  const std::string& target() const { return parts_.target; }
  // The decoded, cleaned path: the one string that the router and every check see.
  const std::string& path() const { return parts_.path; }
  const std::string& rawQuery() const { return parts_.rawQuery; }
  const Headers& headers() const { return parts_.headers; }
  std::string_view header(std::string_view name) const { return parts_.headers.get(name); }
  const std::string& remoteAddr() const { return parts_.remoteAddr; }
  // The host part of remoteAddr, without brackets.
  std::string remoteHost() const;
  int versionMinor() const { return parts_.versionMinor; }
  bool isTLS() const { return parts_.tls; }

  // The first value of a query parameter, decoded ("" when absent or undecodable).
  std::string query(std::string_view key) const;
  bool hasQuery(std::string_view key) const;
  // The first cookie of that name with a non-empty value, or "".
  std::string cookie(std::string_view name) const;

  // A path value that the route's pattern named ("{id}" gives pathValue("id")).
  std::string_view pathValue(std::string_view name) const;
  void setPathValue(std::string_view name, std::string value);

  // Requested to stop when the client went away or the server shuts down.
  std::stop_token stopToken() const { return stop_; }
  bool cancelled() const { return stop_.stop_requested(); }
  // A handle that ends this exchange early, from any thread and for as long as anyone
  // keeps it: requesting a stop on it fires stopToken(), makes the answer's writes and
  // file sends fail with ErrClientGone, and the connection closes after the handler
  // without finishing an answer already under way. A request made over a bare token has
  // none (std::nostopstate: a stop request on it does nothing).
  std::stop_source stopSource() const { return source_; }
  // Makes `source` the one stopToken() follows and stopSource() hands out (the engine's
  // own, which it also fires when the client goes away).
  void setStopSource(std::stop_source source);

  // Reads the whole body through a cap. Reading it a second time gives "".
  Result<std::string> readBody(std::size_t cap);

  // Lets the answer wait for `wake` without holding a thread: a long poll's way to wait.
  // Under the engine, park() returns at once with parked() true; the handler then
  // returns without writing anything, the engine keeps the connection with no thread
  // until `wake` closes or `patience` passed, and runs the handler chain again for this
  // same request with resumed() true. A client that leaves meanwhile gets no answer (the
  // connection closes). Without the engine (tests, relays) park() waits right here and
  // returns with parked() false and resumed() true, so the handler goes straight on.
  // Park before the answer's first write and after the body was read: the second run
  // reads no body. A wrapper that finishes an answer after its handler returns (a
  // compressor's trailer, a log of the status) leaves it when parked(): nothing was
  // answered yet.
  void park(std::shared_ptr<Wake> wake, std::chrono::milliseconds patience);
  bool parked() const { return parking_.has_value(); }
  bool resumed() const { return resumed_; }

  // The engine's side of parking.
  struct Parking {
    std::shared_ptr<Wake> wake;
    std::chrono::milliseconds patience{0};
  };
  // Makes park() hand the wait to the engine instead of waiting in place.
  void setParkable(bool on) { parkable_ = on; }
  // What the handler asked for; clears parked() and marks the next run resumed().
  std::optional<Parking> takeParking();

  // Values attached by the front for the handlers behind it.
  void setMark(const MarkKey& key, std::any value);
  const std::any* mark(const MarkKey& key) const;
  template <class T>
  const T* markAs(const MarkKey& key) const {
    const std::any* v = mark(key);
    return v ? std::any_cast<T>(v) : nullptr;
  }

 private:
  Parts parts_;
  std::shared_ptr<BodySource> body_;
  std::stop_token stop_;
  std::stop_source source_{std::nostopstate};
  std::vector<std::pair<std::string, std::string>> pathValues_;
  std::vector<std::pair<const MarkKey*, std::any>> marks_;
  std::optional<Parking> parking_;
  bool parkable_ = false;
  bool resumed_ = false;
};

// A body given as a text (tests, relays).
class TextBody final : public BodySource {
 public:
  explicit TextBody(std::string text) : text_(std::move(text)) {}
  Result<std::string> readAll(std::size_t cap) override;

 private:
  std::string text_;
  bool read_ = false;
};

}  // namespace vimbrel::http
