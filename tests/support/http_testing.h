// In-memory requests and answers for handler tests: no socket, no threads.
#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "http/handler.h"

namespace vimbrel::testing {

// Records an answer the way a client would see it (status, headers, body).
class Recorder : public http::ResponseWriter {
 public:
  http::Headers& header() override { return pending_; }
  void writeHeader(int status) override;
  Result<void> write(std::string_view bytes) override;
  Result<void> flush() override;
  int status() const override { return status_; }

  // Headers as sent with the status (a snapshot taken at writeHeader).
  const http::Headers& sent() const { return sent_; }
  std::string_view sentHeader(std::string_view name) const { return sent_.get(name); }
  const std::string& body() const { return body_; }
  int flushes() const { return flushes_; }
  // Makes every later write fail as if the client had gone.
  void breakConnection() { broken_ = true; }

 private:
  http::Headers pending_;
  http::Headers sent_;
  int status_ = 0;
  std::string body_;
  int flushes_ = 0;
  bool broken_ = false;
};

struct RequestSpec {
  std::string method = "GET";
  std::string target = "/";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string remoteAddr = "127.0.0.1:40000";
};

// A request as the server would hand it to a handler (target parsed and cleaned).
// Fails the test when the target does not parse.
http::Request makeRequest(const RequestSpec& spec, std::stop_token stop = {});

// Runs a handler on a fresh request and returns the recorded answer.
Recorder run(const http::Handler& h, const RequestSpec& spec);

// A page's request to the front of the route table: the server's own Host, and the JSON
// body type on everything but GET (the shield wants both).
Recorder callFront(const http::Handler& front, std::string method, std::string target, std::string body,
                   std::string remote, std::vector<std::pair<std::string, std::string>> headers = {});

// A new profile made and chosen from the server computer (127.0.0.1:40000): its id and
// its session token (empty, and the test failed, when either step is refused). While a
// profile has an age level, a request that names no profile is held to the strictest
// limit and makes only profiles that strict: `as` is the session of the (adult) profile
// the owner makes it as.
struct ChosenProfile {
  std::string id;
  std::string token;
};
ChosenProfile chooseNewProfile(const http::Handler& front, const std::string& name, const std::string& level,
                               const std::string& as = "");

}  // namespace vimbrel::testing
