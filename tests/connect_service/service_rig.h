// What the connect service's tests share: a clock the test moves, servers with keys and
// codes of their own, their signed bodies, and a service over a real SQLite file in a
// folder of the test's own, asked without sockets.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "connect/wire.h"
#include "connect_service/clock.h"
#include "connect_service/service.h"
#include "connect_service/sqlite_records.h"
#include "crypto/crypto.h"
#include "json/json.h"
#include "support/http_testing.h"
#include "support/temp_dir.h"

namespace vimbrel::connect_service::testing {

inline constexpr std::int64_t kStart = 1'800'000'000;

class TestClock final : public Clock {
 public:
  std::int64_t unixSeconds() const override { return seconds_.load(); }
  std::chrono::steady_clock::time_point steady() const override {
    return std::chrono::steady_clock::time_point(std::chrono::seconds(seconds_.load()));
  }
  void advance(std::chrono::seconds by) { seconds_ += by.count(); }

 private:
  std::atomic<std::int64_t> seconds_{kStart};
};

// A server as the service sees it: its key's seed, its connect code and what they derive.
struct TestServer {
  std::string seed;
  std::string code;
  std::string id;
  std::string key;
  std::string pub;  // Base64

  static TestServer make(char which) {
    TestServer s;
    s.seed = std::string(crypto::kSeedSize, which);
    s.code = connect::codeOf(std::string(connect::kCodeLength, static_cast<char>(which * 7 + 3)));
    s.id = connect::recordId(s.code);
    s.key = connect::recordKey(s.code);
    s.pub = crypto::toBase64(crypto::ed25519PublicOf(s.seed).value());
    return s;
  }
  // Another key claiming the same code.
  TestServer withSeed(char which) const {
    TestServer s = *this;
    s.seed = std::string(crypto::kSeedSize, which);
    s.pub = crypto::toBase64(crypto::ed25519PublicOf(s.seed).value());
    return s;
  }

  connect::RegisterBody registerBody(std::int64_t ts, const std::string& address) const {
    return connect::signedRegister(seed, id, ts, address, key).value();
  }
  std::string registerJson(std::int64_t ts, const std::string& address) const {
    return json::encode(registerBody(ts, address)).value();
  }
  std::string forgetJson(std::int64_t ts) const {
    return json::encode(connect::signedForget(seed, id, ts).value()).value();
  }
  std::string findJson() const { return R"({"code":")" + code + R"("})"; }
};

// A member of a JSON answer, "" when it is not there.
inline std::string member(const std::string& body, const char* name) {
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(body, ec);
  if (ec || !v.is_object()) return "";
  const boost::json::value* m = v.as_object().if_contains(name);
  if (m == nullptr || !m->is_string()) return "";
  return std::string(m->as_string());
}

class ServiceRig {
 public:
  explicit ServiceRig(ServiceOptions options = {}, SqliteRecords::Options storeOptions = {})
      : options_(options), storeOptions_(storeOptions) {
    open();
  }

  // Closes the store and opens it again, as a restart of the program would.
  void reopen() {
    handler_ = nullptr;
    service_.reset();
    store_.reset();
    open();
  }

  vimbrel::testing::Recorder post(const std::string& path, const std::string& body,
                                  const std::string& remote = "127.0.0.1:40000") {
    return vimbrel::testing::run(handler_, {.method = "POST",
                                            .target = path,
                                            .headers = {{"Content-Type", "application/json"}},
                                            .body = body,
                                            .remoteAddr = remote});
  }
  vimbrel::testing::Recorder get(const std::string& target, const std::string& remote = "127.0.0.1:40000") {
    return vimbrel::testing::run(handler_, {.method = "GET", .target = target, .remoteAddr = remote});
  }
  // The address a code's record holds, "" when find does not answer 200.
  std::string find(const TestServer& s) {
    auto r = post("/v1/find", s.findJson());
    return r.status() == 200 ? member(r.body(), "address") : "";
  }

  TestClock& clock() { return clock_; }
  Service& service() { return *service_; }
  SqliteRecords& store() { return *store_; }
  const std::string& folder() const { return dir_.path(); }

 private:
  void open() {
    auto opened = SqliteRecords::open(dir_.path(), storeOptions_);
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    store_ = std::move(*opened);
    service_ = std::make_unique<Service>(*store_, clock_, options_);
    handler_ = service_->handler();
  }

  vimbrel::testing::TempDir dir_;
  TestClock clock_;
  ServiceOptions options_;
  SqliteRecords::Options storeOptions_;
  std::unique_ptr<SqliteRecords> store_;
  std::unique_ptr<Service> service_;
  http::Handler handler_;
};

}  // namespace vimbrel::connect_service::testing
