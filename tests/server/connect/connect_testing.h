// What the connect tests share: a stand-in of the connect service that checks every
// signature and keeps what was registered, a remote access whose address the test
// sets, background tasks the test runs when it chooses, and a client over a data folder.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "connect/wire.h"
#include "crypto/crypto.h"
#include "json/json.h"
#include "server/connect/connect_client.h"
#include "server/connect/connect_state.h"
#include "server/seams/null_remote_access.h"
#include "server/seams/remote_access.h"
#include "server/seams/tasks.h"
#include "support/fake_clock.h"
#include "support/fake_service.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace vimbrel::server::testing_connect {

// The connect service as the client sees it: /v1/register, /v1/forget and /v1/record with
// the binding to the first key and checked signatures. `script` answers the next
// registers in turn instead (after the signature check); `stateFile`, when set, is read at
// each signed request so a test sees what connect.json held while the request was out.
class ConnectStandIn {
 public:
  struct Stored {
    connect::RecordAnswer record;
    std::int64_t ts = 0;
  };
  struct Seen {
    std::string path;
    std::string id;
    std::int64_t ts = 0;
    std::string pub;  // raw bytes of the key that signed (register), or the stored key (forget)
    bool signatureGood = false;
    std::int64_t fileTs = -1;  // the ts in connect.json at that moment (-1: none read)
    std::string plain;         // register: the box opened with `openKey`, when set
  };

  ConnectStandIn() : service_(testing::FakeService::start()) {
    service_->route([this](const testing::FakeService::Request& r) { return answer(r); });
  }

  std::string base() const { return service_->base(); }
  testing::FakeService& service() { return *service_; }

  void script(std::vector<testing::FakeService::Answer> answers) {
    std::lock_guard lock(mu_);
    script_.assign(answers.begin(), answers.end());
  }
  // Called with the id of each well-signed register before it is answered, from the
  // service's thread (a test changes the world while the request is out).
  void onRegister(std::function<void(const std::string& id)> hook) {
    std::lock_guard lock(mu_);
    onRegister_ = std::move(hook);
  }
  void readStateFrom(std::string path) {
    std::lock_guard lock(mu_);
    stateFile_ = std::move(path);
  }
  std::vector<Seen> seen(const std::string& path = "") const {
    std::lock_guard lock(mu_);
    std::vector<Seen> out;
    for (const Seen& s : seen_) {
      if (path.empty() || s.path == path) out.push_back(s);
    }
    return out;
  }
  std::optional<Stored> stored(const std::string& id) const {
    std::lock_guard lock(mu_);
    auto it = records_.find(id);
    if (it == records_.end()) return std::nullopt;
    return it->second;
  }
  std::size_t storedCount() const {
    std::lock_guard lock(mu_);
    return records_.size();
  }
  // Puts a record as another server would have.
  void put(const std::string& id, connect::RecordAnswer record) {
    std::lock_guard lock(mu_);
    records_[id] = Stored{.record = std::move(record), .ts = 0};
  }

 private:
  using Answer = testing::FakeService::Answer;
  static Answer json(int status, const std::string& body) { return Answer{.status = status, .body = body}; }

  std::int64_t fileTsLocked() const {
    if (stateFile_.empty()) return -1;
    ConnectState st;
    if (!json::decode(testing::fileText(stateFile_), st)) return -1;
    return st.ts;
  }

  std::optional<Answer> answer(const testing::FakeService::Request& r) {
    std::lock_guard lock(mu_);
    if (r.method == "GET" && r.path == "/v1/record") {
      auto it = records_.find(r.q("id"));
      if (it == records_.end()) return json(404, R"({"error":"no such record"})");
      auto text = json::encode(it->second.record);
      return json(200, *text);
    }
    if (r.method != "POST") return std::nullopt;
    if (r.path == "/v1/register") {
      connect::RegisterBody body;
      if (!json::decode(r.body, body)) return json(400, R"({"error":"bad request"})");
      const std::string pub = crypto::fromBase64(body.pub).value_or("");
      const std::string box = crypto::fromBase64(body.box).value_or("");
      const std::string sig = crypto::fromBase64(body.sig).value_or("");
      Seen s{.path = r.path,
             .id = body.id,
             .ts = body.ts,
             .pub = pub,
             .signatureGood = crypto::ed25519Verify(pub, connect::registerText(body.id, body.ts, box), sig),
             .fileTs = fileTsLocked(),
             .plain = ""};
      seen_.push_back(s);
      if (!s.signatureGood) return json(403, R"({"error":"the signature does not match"})");
      if (onRegister_) onRegister_(body.id);
      std::optional<Answer> scripted;
      if (!script_.empty()) {
        scripted = script_.front();
        script_.pop_front();
        if (scripted->status != 200) return scripted;
      }
      auto it = records_.find(body.id);
      if (it != records_.end() && crypto::fromBase64(it->second.record.pub).value_or("") != pub) {
        return json(403, R"({"error":"this code belongs to another server"})");
      }
      records_[body.id] = Stored{.record = {.box = body.box, .iv = body.iv, .pub = body.pub}, .ts = body.ts};
      return scripted ? *scripted : json(200, "{}");
    }
    if (r.path == "/v1/forget") {
      connect::ForgetBody body;
      if (!json::decode(r.body, body)) return json(400, R"({"error":"bad request"})");
      auto it = records_.find(body.id);
      const std::string pub = it == records_.end() ? "" : crypto::fromBase64(it->second.record.pub).value_or("");
      const std::string sig = crypto::fromBase64(body.sig).value_or("");
      Seen s{.path = r.path,
             .id = body.id,
             .ts = body.ts,
             .pub = pub,
             .signatureGood = crypto::ed25519Verify(pub, connect::forgetText(body.id, body.ts), sig),
             .fileTs = fileTsLocked(),
             .plain = ""};
      seen_.push_back(s);
      if (!script_.empty()) {
        Answer a = script_.front();
        script_.pop_front();
        if (a.status != 200) return a;
      }
      if (it != records_.end() && s.signatureGood) records_.erase(it);
      return json(200, "{}");
    }
    return std::nullopt;
  }

  std::unique_ptr<testing::FakeService> service_;
  mutable std::mutex mu_;
  std::map<std::string, Stored> records_;
  std::vector<Seen> seen_;
  std::deque<Answer> script_;
  std::string stateFile_;
  std::function<void(const std::string&)> onRegister_;
};

// Remote access with the address the test sets ("" and a reason: none). When `turns` is
// set, the settings' switch turns that connect client, as remote access will.
class TestRemote final : public RemoteAccess {
 public:
  std::optional<AppEntry> remoteForApps() const override { return std::nullopt; }
  void writeStatus(json::Writer& w) const override { nullRemoteAccess().writeStatus(w); }
  void setRemote(bool on) override {
    if (turns == nullptr) return;
    if (on) {
      turns->enable();
    } else {
      turns->disable();
    }
  }
  ConnectAddress connectAddress() const override {
    std::lock_guard lock(mu_);
    return at_;
  }
  void set(std::string address, std::string reason = "") {
    std::lock_guard lock(mu_);
    at_ = {std::move(address), std::move(reason)};
  }

 private:
  mutable std::mutex mu_;
  ConnectAddress at_{"https://203.0.113.7", ""};

 public:
  ConnectSwitch* turns = nullptr;
};

// Tasks the test runs when it chooses, on its own thread: runHeld() runs every task held
// so far to its end (a loop's task ends at once: its stop is already requested).
class HeldTasks final : public Tasks {
 public:
  bool spawn(std::function<void(std::stop_token)> fn) override {
    std::lock_guard lock(mu_);
    held_.push_back(std::move(fn));
    return true;
  }
  std::size_t held() const {
    std::lock_guard lock(mu_);
    return held_.size();
  }
  // Runs the held tasks in turn (and the ones they spawn); `stopped`: with their stop
  // already requested.
  void runHeld(bool stopped = false) {
    for (;;) {
      std::function<void(std::stop_token)> fn;
      {
        std::lock_guard lock(mu_);
        if (held_.empty()) return;
        fn = std::move(held_.front());
        held_.erase(held_.begin());
      }
      std::stop_source source;
      if (stopped) source.request_stop();
      fn(source.get_token());
    }
  }
  // Drops the held tasks unrun.
  void drop() {
    std::lock_guard lock(mu_);
    held_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::function<void(std::stop_token)>> held_;
};

inline constexpr std::int64_t kStart = 1'800'000'000;  // Unix seconds

// A client over a data folder of its own, pointed at the stand-in, on a fake clock.
struct ClientRig {
  ConnectStandIn service;
  testing::TempDir data;
  testing::FakeClock clock{kStart * 1000};
  TestRemote remote;
  HeldTasks tasks;
  ConnectTimes times;
  std::chrono::milliseconds timeout{std::chrono::seconds(15)};
  std::unique_ptr<ConnectClient> client;

  ClientRig() { service.readStateFrom(statePath()); }

  ConnectClient& make() {
    client = std::make_unique<ConnectClient>(ConnectClient::Needs{.dataDir = data.path(),
                                                                  .clock = clock,
                                                                  .remote = remote,
                                                                  .tasks = tasks,
                                                                  .base = service.base(),
                                                                  .timeout = timeout,
                                                                  .authorities = "",
                                                                  .times = times});
    return *client;
  }
  // Made and switched on, the loop's task dropped: the test steps itself.
  ConnectClient& makeOn() {
    make().enable();
    tasks.drop();
    return *client;
  }
  std::string statePath() const { return data / kConnectFile; }
  std::string keyPath() const { return data / "identity.key"; }
  ConnectState state() const {
    ConnectState st;
    EXPECT_TRUE(json::decode(testing::fileText(statePath()), st)) << testing::fileText(statePath());
    return st;
  }
  void advance(std::int64_t seconds) { clock.advance(std::chrono::seconds(seconds)); }
  std::int64_t now() const { return clock.unixSeconds(); }
};

}  // namespace vimbrel::server::testing_connect
