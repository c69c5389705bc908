/*
 * Drives a handler in memory and keeps what it answers. run() turns a spec into a request with
 * makeRequest(), calls the handler on the caller's own thread and returns the Recorder.
 * callFront() adds headers and goes through run(), and chooseNewProfile() makes two such calls,
 * the second with the id found in the first one's answer. Status 0 in a Recorder means that no
 * answer has begun.
 */
#include "support/http_testing.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "http/path.h"

namespace vimbrel::testing {

void Recorder::writeHeader(int status) {
  // The first status wins: a handler that sets 200 and then 500 is recorded as 200, and header
  // changes made after the first call stay out of sent_.
  if (status_ != 0) return;
  status_ = status;
  sent_ = pending_;
}

Result<void> Recorder::write(std::string_view bytes) {
  // Checked before the status is touched, so a write to a broken connection records neither a
  // status nor bytes.
  if (broken_) return fail(http::ErrClientGone);
  if (status_ == 0) writeHeader(200);
  body_.append(bytes);
  return {};
}

Result<void> Recorder::flush() {
  if (broken_) return fail(http::ErrClientGone);
  if (status_ == 0) writeHeader(200);
  ++flushes_;
  return {};
}

http::Request makeRequest(const RequestSpec& spec, std::stop_token stop) {
  http::Request::Parts parts;
  parts.method = spec.method;
  parts.target = spec.target;
  auto target = http::parseTarget(spec.target);
  // A bad target fails the test but still yields a request, with path and query left unset.
  EXPECT_TRUE(target.has_value()) << "target " << spec.target;
  if (target) {
    parts.path = target->path;
    parts.rawQuery = target->rawQuery;
  }
  for (const auto& [k, v] : spec.headers) parts.headers.add(k, v);
  if (!parts.headers.has("Host")) parts.headers.add("Host", "127.0.0.1:8686");
  parts.remoteAddr = spec.remoteAddr;
  return http::Request(std::move(parts), std::make_shared<http::TextBody>(spec.body), std::move(stop));
}

Recorder run(const http::Handler& h, const RequestSpec& spec) {
  http::Request req = makeRequest(spec);
  Recorder rec;
  h(req, rec);
  // A handler that returns without writing counts as an empty 200, which also takes the header
  // snapshot.
  if (rec.status() == 0) rec.writeHeader(200);
  return rec;
}

Recorder callFront(const http::Handler& front, std::string method, std::string target, std::string body,
                   std::string remote, std::vector<std::pair<std::string, std::string>> headers) {
  headers.emplace_back("Host", "127.0.0.1:8686");
  if (method != "GET") headers.emplace_back("Content-Type", "application/json");
  return run(front, RequestSpec{.method = std::move(method),
                                .target = std::move(target),
                                .headers = std::move(headers),
                                .body = std::move(body),
                                .remoteAddr = std::move(remote)});
}

ChosenProfile chooseNewProfile(const http::Handler& front, const std::string& name, const std::string& level,
                               const std::string& as) {
  const std::string owner = "127.0.0.1:40000";
  std::vector<std::pair<std::string, std::string>> headers;
  if (!as.empty()) headers.emplace_back("X-Vimbrel-Profile", as);
  auto made = callFront(front, "POST", "/api/profiles", R"({"name":")" + name + R"(","level":")" + level + R"("})",
                        owner, headers);
  EXPECT_EQ(made.status(), 200) << made.body();
  if (made.status() != 200) return {};
  ChosenProfile chosen;
  const boost::json::value answer = boost::json::parse(made.body());
  // There is no early exit: of two profiles with the same name the later one is taken, and with
  // none the id stays empty.
  for (const auto& v : answer.at("profiles").as_array()) {
    if (v.at("name").as_string() == name) chosen.id = v.at("id").as_string();
  }
  auto selected = callFront(front, "POST", "/api/profiles/select", R"({"id":")" + chosen.id + R"("})", owner);
  EXPECT_EQ(selected.status(), 200) << selected.body();
  if (selected.status() != 200) return {};
  chosen.token = boost::json::parse(selected.body()).at("token").as_string();
  return chosen;
}

}  // namespace vimbrel::testing
