#include "support/http_testing.h"

#include <gtest/gtest.h>

#include "http/path.h"

namespace vimbrel::testing {

void Recorder::writeHeader(int status) {
  if (status_ != 0) return;
  status_ = status;
  sent_ = pending_;
}

Result<void> Recorder::write(std::string_view bytes) {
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

}  // namespace vimbrel::testing
