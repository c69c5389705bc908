// A stand-in for an outside service: a small HTTP server on 127.0.0.1 that answers
// from canned answers, logs every request, and can be switched to fail (a status for
// every request, slow answers, cut or malformed bodies).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vimbrel::testing {

class FakeService {
 public:
  struct Request {
    std::string method;
    std::string path;                               // without the query
    std::multimap<std::string, std::string> query;  // decoded
    std::map<std::string, std::string> headers;     // names in lower case
    std::string body;                               // the first MiB of it
    // The first value of a query key, "" when absent.
    std::string q(const std::string& key) const;
    bool has(const std::string& key) const { return query.count(key) > 0; }
  };
  struct Answer {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // extra ones ("Location", ...)
    std::chrono::milliseconds delay{0};  // before the answer starts
  };
  // Answers a request, or nothing to fall through to the canned paths (then 404).
  using Route = std::function<std::optional<Answer>(const Request&)>;

  // Starts on a free port of 127.0.0.1.
  static std::unique_ptr<FakeService> start();
  ~FakeService();

  // "http://127.0.0.1:PORT"
  std::string base() const;

  // An answer for an exact path (any query), replacing an earlier one.
  void on(const std::string& path, Answer a);
  // A route asked before the exact paths; later routes are asked first.
  void route(Route r);
  // Every request answered with this status (and an empty JSON body) until cleared.
  void failAll(std::optional<int> status);
  // Every answer waits this long first.
  void slow(std::chrono::milliseconds delay);

  std::vector<Request> log() const;
  void clearLog();
  // Requests whose path begins with `prefix`.
  std::vector<Request> logged(const std::string& prefix) const;

  struct Impl;

 private:
  explicit FakeService(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A small valid JPEG and PNG for picture answers.
std::string tinyJPEG();
std::string tinyPNG();

}  // namespace vimbrel::testing
