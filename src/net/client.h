// Requests to the services outside the house (the film and series databases, the
// encyclopedia, the subtitle and video sites, ...), over libcurl. Only http and https
// are spoken, redirects included; every request has a deadline and every body a cap.
// Error texts never carry the address: a film-database key may travel in its query.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace vimbrel::net {

using Header = std::pair<std::string, std::string>;

struct Get {
  std::string url;
  std::vector<Header> headers;  // sent as given, after "User-Agent"
  std::string userAgent;        // "" sends none
  // The whole exchange, redirects included; 0 means the client's own time-out alone.
  std::chrono::milliseconds deadline{0};
  // Bytes of body kept; the rest is not read (`cut` tells).
  std::size_t maxBody = 8 * 1024 * 1024;
  // Ask for a compressed transfer and unpack it. Off for files that are compressed
  // themselves (a server labelling a .gz file as gzip-encoded would have it unpacked).
  bool compressed = true;
  // When set and raised, the transfer ends within a second or so, failing with "stopped",
  // also while it waits for the answer to begin.
  const std::atomic<bool>* stop = nullptr;
  // For stream: only a 200 answer's body reaches the sink; any other status leaves the
  // body unread (the answer still comes back, with its status and an empty body).
  bool onlyOK = false;
  // Off: a redirect is not followed but answered as it came (its 3xx status).
  bool followRedirects = true;
  // When set, the request is a POST with this body (its type among `headers`).
  std::optional<std::string> postBody;
};

struct Answer {
  int status = 0;
  std::string reason;       // the status line's reason phrase, the standard one when none came
  std::string contentType;  // the "Content-Type" value as sent, "" when none
  std::string body;
  bool cut = false;  // the body was longer than maxBody; `body` holds the first maxBody bytes
  std::string statusLine() const { return std::to_string(status) + " " + reason; }
};

class Client {
 public:
  // `timeout` bounds every request of this client (each Get may shorten it).
  // `authorities`, when not empty, is a file of the certificate authorities that https
  // answers are checked against instead of the system's (a test's own authority).
  explicit Client(std::chrono::milliseconds timeout, std::string authorities = {});

  // Sends a GET (a POST with postBody) and reads the answer, whatever its status. Errors are transport
  // failures only (no connection, time-out, a redirect to another scheme or too many,
  // an address that is not http or https), with texts free of the address.
  Result<Answer> get(const Get& g) const;

  // As get, but the body is handed to `sink` piece by piece instead of being kept (no
  // cap applies); `sink` answers false to stop the transfer, which then fails with
  // "stopped". The answer's body stays empty.
  Result<Answer> stream(const Get& g, const std::function<bool(std::string_view)>& sink) const;

  std::chrono::milliseconds timeout() const { return timeout_; }

 private:
  std::chrono::milliseconds timeout_;
  std::string authorities_;
};

// Query values in the usual form encoding: keys in ascending order (values of one key
// in the order given), blanks as "+", everything but letters, digits and "-._~" as %XX.
std::string formEncode(std::vector<std::pair<std::string, std::string>> values);

// The host name of an address ("api.example.org" of "https://api.example.org:8443/x"),
// "" when it has none.
std::string hostOf(std::string_view url);

}  // namespace vimbrel::net
