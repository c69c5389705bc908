// The server's connect client and share tickets against the real connect service: both
// on loopback, each with its own data folder, the service over its SQLite store. Only
// remote access (the address to publish) and the clocks are the test's.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "connect/wire.h"
#include "connect_service/service.h"
#include "connect_service/sqlite_records.h"
#include "crypto/crypto.h"
#include "json/json.h"
#include "server/connect/open_ticket.h"
#include "server/connect/connect_testing.h"
#include "server/server.h"
#include "support/client.h"
#include "support/eventually.h"
#include "support/fake_clock.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/make_server.h"
#include "support/temp_dir.h"
#include "support/tls_service.h"
#include "connect_service/tls_front.h"

namespace vimbrel {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kStart = 1'800'000'000;
constexpr const char* kAddress = "https://203.0.113.5";

// The service's clock, in whole seconds the test moves.
class ServiceClock final : public connect_service::Clock {
 public:
  std::int64_t unixSeconds() const override { return seconds.load(); }
  std::chrono::steady_clock::time_point steady() const override {
    return std::chrono::steady_clock::time_point(std::chrono::seconds(seconds.load()));
  }
  std::atomic<std::int64_t> seconds{kStart};
};

// What reached the service's register route, each body's signature checked here with
// the wire's own texts and OpenSSL, apart from the service's checks.
struct Tap {
  std::mutex mu;
  std::vector<connect::RegisterBody> registers;
  int forgets = 0;
  int badSignatures = 0;

  std::size_t registerCount() {
    std::lock_guard lock(mu);
    return registers.size();
  }
  int forgetCount() {
    std::lock_guard lock(mu);
    return forgets;
  }
};

http::Handler tapped(http::Handler inner, Tap& tap) {
  return [inner = std::move(inner), &tap](http::Request& r, http::ResponseWriter& w) {
    if (r.method() != "POST" || (r.path() != "/v1/register" && r.path() != "/v1/forget")) return inner(r, w);
    Result<std::string> body = r.readBody(1 << 20);
    if (!body) return inner(r, w);
    {
      std::lock_guard lock(tap.mu);
      if (r.path() == "/v1/forget") {
        ++tap.forgets;
      } else {
        connect::RegisterBody b;
        if (json::decode(*body, b)) {
          const auto box = crypto::fromBase64(b.box);
          const auto pub = crypto::fromBase64(b.pub);
          const auto sig = crypto::fromBase64(b.sig);
          if (!box || !pub || !sig || !crypto::ed25519Verify(*pub, connect::registerText(b.id, b.ts, *box), *sig)) {
            ++tap.badSignatures;
          }
          tap.registers.push_back(b);
        }
      }
    }
    http::Request again(http::Request::Parts{.method = r.method(),
                                             .target = r.target(),
                                             .path = r.path(),
                                             .rawQuery = r.rawQuery(),
                                             .headers = r.headers(),
                                             .remoteAddr = r.remoteAddr(),
                                             .versionMinor = r.versionMinor()},
                        std::make_shared<http::TextBody>(*body), r.stopToken());
    inner(again, w);
  };
}

boost::json::object objectOf(const std::string& text) {
  Result<boost::json::value> v = json::parse(text);
  return v && v->is_object() ? v->as_object() : boost::json::object();
}
std::string str(const boost::json::object& o, const char* key) {
  const boost::json::value* v = o.if_contains(key);
  return v != nullptr && v->is_string() ? std::string(v->as_string()) : std::string();
}

class BesideTheService : public ::testing::Test {
 protected:
  void SetUp() override {
    remoteAccess.set(kAddress);
    startService({});
  }

  void startService(connect_service::ServiceOptions options) {
    serviceHttp.reset();
    service.reset();
    records.reset();
    auto opened = connect_service::SqliteRecords::open(serviceDir.path());
    ASSERT_TRUE(opened) << opened.error().message();
    records = std::move(*opened);
    service = std::make_unique<connect_service::Service>(*records, serviceClock, options);
    serviceHttp = std::make_unique<testing::LoopbackServer>(tapped(service->handler(), tap));
  }

  // The server over its data folder, remote access given by the test, the service at
  // its loopback address. `remote` is the "remote" setting it starts with.
  void startServer(bool remote, std::string base = "", std::string authorities = "") {
    server.reset();
    serverHttp.reset();
    server::Config cfg;
    cfg.MediaDirs = std::vector<std::string>{films};
    cfg.Remote = remote;
    server::ServerParts parts;
    parts.remoteAccess = &remoteAccess;
    parts.clock = &serverClock;
    parts.connect.base = base.empty() ? "http://" + serviceHttp->addr() : base;
    parts.connect.authorities = authorities;
    parts.connect.times.loop = 20ms;
    server = testing::makeServer(serverDir.path(), cfg, std::move(parts));
    ASSERT_NE(server, nullptr);
    remoteAccess.turns = &server->connectSwitch();
    serverHttp = std::make_unique<testing::LoopbackServer>(server->handler());
  }

  // The settings answer's "connect" block.
  boost::json::object view() {
    auto a = testing::request(serverHttp->addr(), "GET", "/api/config");
    if (!a || a->status != 200) return {};
    const boost::json::object config = objectOf(a->body);
    const boost::json::value* c = config.if_contains("connect");
    return c != nullptr && c->is_object() ? c->as_object() : boost::json::object();
  }
  bool becomes(const char* state) {
    return testing::eventually([&] { return str(view(), "state") == state; });
  }
  std::string shownCode() { return str(view(), "code"); }

  // The server's public key, from its identity.key.
  std::string serverPub() {
    const auto seed = crypto::fromBase64(testing::fileText(serverDir / "identity.key"));
    if (!seed) return "";
    return crypto::ed25519PublicOf(*seed).value_or("");
  }

  std::optional<testing::Answer> find(const std::string& code) {
    return testing::request(serviceHttp->addr(), "POST", "/v1/find", "Content-Type: application/json\r\n",
                            json::encode(connect::FindBody{.code = code}).value());
  }

  testing::TempDir serviceDir;
  testing::TempDir serverDir;
  testing::TempDir mediaDir;
  std::string films = mediaDir.path();
  ServiceClock serviceClock;
  testing::FakeClock serverClock{kStart * 1000};
  Tap tap;
  server::testing_connect::TestRemote remoteAccess;
  std::unique_ptr<connect_service::SqliteRecords> records;
  std::unique_ptr<connect_service::Service> service;
  std::unique_ptr<testing::LoopbackServer> serviceHttp;
  std::unique_ptr<server::Server> server;
  std::unique_ptr<testing::LoopbackServer> serverHttp;
};

TEST_F(BesideTheService, TheServerRegistersAndItsCodeFindsIt) {
  startServer(false);
  server->connectSwitch().enable();
  ASSERT_TRUE(becomes("ready")) << boost::json::serialize(view());
  const std::optional<std::string> code = connect::plainCode(shownCode());
  ASSERT_TRUE(code) << shownCode();

  // The service holds one record, signed over the register text, under the code's id and
  // with the server's own key; it opens with the code to the address.
  ASSERT_EQ(tap.registerCount(), 1u);
  EXPECT_EQ(tap.badSignatures, 0);
  EXPECT_EQ(tap.registers[0].id, connect::recordId(*code));
  auto held = records->get(connect::recordId(*code), 0);
  ASSERT_TRUE(held && held->has_value());
  EXPECT_EQ((*held)->pub, serverPub());
  EXPECT_EQ(crypto::openWith((*held)->box, (*held)->iv, connect::recordKey(*code)).value_or(""), kAddress);

  auto found = find(*code);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->status, 200) << found->body;
  const boost::json::object answer = objectOf(found->body);
  EXPECT_EQ(str(answer, "address"), kAddress);
  EXPECT_EQ(crypto::fromBase64(str(answer, "pub")).value_or(""), serverPub());
  // The code as a person types it finds it too; another code finds nothing.
  auto typed = find(shownCode());
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->status, 200);
  auto other = find(*code == "222222222" ? "333333333" : "222222222");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 404);
}

TEST_F(BesideTheService, AMovedAddressIsRegisteredAgainUnderTheSameCode) {
  startServer(false);
  server->connectSwitch().enable();
  ASSERT_TRUE(becomes("ready"));
  const std::string code = connect::plainCode(shownCode()).value_or("");
  remoteAccess.set("https://198.51.100.20");
  ASSERT_TRUE(testing::eventually([&] {
    auto f = find(code);
    return f && f->status == 200 && str(objectOf(f->body), "address") == "https://198.51.100.20";
  }));
  EXPECT_TRUE(becomes("ready"));
  EXPECT_EQ(connect::plainCode(shownCode()), code);
  EXPECT_EQ(tap.badSignatures, 0);
}

TEST_F(BesideTheService, ACodeTakenByAnotherServerGivesExactlyOneNewCode) {
  // The server's stored code is already registered at the service under another key.
  const std::string taken = "K7Q4M2X9T";
  ASSERT_TRUE(testing::writeFile(serverDir / "connect.json",
                                 R"({"code":"K7Q4M2X9T","address":"","at":0,"ts":0})"));
  const std::string otherSeed(32, '\x42');
  const auto body = connect::signedRegister(otherSeed, connect::recordId(taken), kStart, "https://192.0.2.77",
                                            connect::recordKey(taken));
  ASSERT_TRUE(body);
  auto first = testing::request(serviceHttp->addr(), "POST", "/v1/register", "Content-Type: application/json\r\n",
                                json::encode(*body).value());
  ASSERT_TRUE(first && first->status == 200) << (first ? first->body : "");

  startServer(false);
  server->connectSwitch().enable();
  ASSERT_TRUE(becomes("ready"));
  const std::string code = connect::plainCode(shownCode()).value_or("");
  EXPECT_NE(code, taken);
  EXPECT_TRUE(connect::validCode(code));
  // The other server's register, the refused one under the taken code, one under the
  // new code: exactly one new code.
  ASSERT_EQ(tap.registerCount(), 3u);
  EXPECT_EQ(tap.registers[1].id, connect::recordId(taken));
  EXPECT_EQ(tap.registers[2].id, connect::recordId(code));
  // The other server keeps its record.
  auto kept = find(taken);
  ASSERT_TRUE(kept);
  EXPECT_EQ(str(objectOf(kept->body), "address"), "https://192.0.2.77");
  EXPECT_TRUE(testing::fileText(serverDir / "connect.json").find(code) != std::string::npos);
}

TEST_F(BesideTheService, AClockADayOffIsRefusedWithTheClockSentence) {
  serverClock.set((kStart + 86'400) * 1000);
  startServer(false);
  server->connectSwitch().enable();
  ASSERT_TRUE(testing::eventually([&] {
    return str(view(), "why") == "This computer's clock is wrong, so the connect service refused the code.";
  })) << boost::json::serialize(view());
  EXPECT_EQ(str(view(), "state"), "registering");
  EXPECT_EQ(records->count().value().records, 0);
}

TEST_F(BesideTheService, ABusyServiceIsAskedAgainOnlyAfterTheBackOff) {
  // One register a minute for each address, on a service clock that stands still.
  connect_service::ServiceOptions options;
  options.limits.change = connect_service::Limit{1, std::chrono::minutes(1)};
  startService(options);
  startServer(false);
  server->connectSwitch().enable();
  ASSERT_TRUE(becomes("ready"));

  // A new address: the register is refused as busy; the client waits 60 s, then 300 s.
  // Each failure is logged once its next try is set, so the clock moves only then.
  testing::LogCapture log;
  const std::string busy = "connect: The connect service is busy. Trying again.";
  remoteAccess.set("https://198.51.100.20");
  ASSERT_TRUE(testing::eventually([&] { return log.count(busy) == 1; }));
  const std::size_t asked = tap.registerCount();
  // Many loop turns (20 ms each) within the back-off ask nothing more.
  serverClock.advance(59s);
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(tap.registerCount(), asked);
  serverClock.advance(1s);
  ASSERT_TRUE(testing::eventually([&] { return log.count(busy) == 2; }));
  EXPECT_EQ(tap.registerCount(), asked + 1);
  serverClock.advance(299s);
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(tap.registerCount(), asked + 1);
  // Once the service takes registers again, the next try after the back-off succeeds.
  serviceClock.seconds += 120;
  serverClock.advance(1s);
  ASSERT_TRUE(becomes("ready")) << boost::json::serialize(view()) << " after " << tap.registerCount() << " registers, " << asked << " before";
  const std::string code = connect::plainCode(shownCode()).value_or("");
  auto f = find(code);
  ASSERT_TRUE(f);
  EXPECT_EQ(str(objectOf(f->body), "address"), "https://198.51.100.20");
}

TEST_F(BesideTheService, SwitchingOffForgetsTheRecord) {
  startServer(false);
  // The settings switch remote access on and off; remote access turns the client.
  auto setRemote = [&](bool on) {
    auto a = testing::request(serverHttp->addr(), "POST", "/api/config", "Content-Type: application/json\r\n",
                              on ? R"({"remote":true})" : R"({"remote":false})");
    return a && a->status == 204;
  };
  ASSERT_TRUE(setRemote(true));
  ASSERT_TRUE(becomes("ready")) << boost::json::serialize(view());
  const std::string code = connect::plainCode(shownCode()).value_or("");
  ASSERT_EQ(find(code)->status, 200);

  ASSERT_TRUE(setRemote(false));
  ASSERT_TRUE(testing::eventually([&] { return find(code)->status == 404; }));
  EXPECT_TRUE(becomes("off"));
  EXPECT_EQ(tap.forgetCount(), 1);
  // The code stays the server's: switched on again, the same code is registered again.
  ASSERT_TRUE(setRemote(true));
  ASSERT_TRUE(becomes("ready"));
  EXPECT_EQ(connect::plainCode(shownCode()), code);
  EXPECT_EQ(find(code)->status, 200);
}

TEST_F(BesideTheService, AServerStartedWithRemoteOffForgetsItsRecord) {
  startServer(false);
  server->connectSwitch().enable();
  ASSERT_TRUE(becomes("ready"));
  const std::string code = connect::plainCode(shownCode()).value_or("");
  // The program stops without switching off (a power cut), and starts with remote off.
  server.reset();
  serverHttp.reset();
  ASSERT_EQ(find(code)->status, 200);
  startServer(false);
  ASSERT_TRUE(testing::eventually([&] { return find(code)->status == 404; }));
}

TEST_F(BesideTheService, AFriendsServerInviteTicketOpensWithItsShareCode) {
  startServer(false);
  server->connectSwitch().enable();
  ASSERT_TRUE(becomes("ready"));
  boost::json::object body{{"name", "Bob"}, {"kind", "server"}, {"folders", boost::json::array{films.c_str()}}};
  auto made = testing::request(serverHttp->addr(), "POST", "/api/shares", "Content-Type: application/json\r\n",
                               boost::json::serialize(body));
  ASSERT_TRUE(made);
  ASSERT_EQ(made->status, 200) << made->body;
  const boost::json::object share = objectOf(made->body);
  const std::optional<std::string> shareCode = connect::plainCode(str(share, "shareCode"));
  ASSERT_TRUE(shareCode) << made->body;

  const server::NetRecordSource source(10s);
  const server::OpenedTicket opened =
      server::openTicket(source, "http://" + serviceHttp->addr(), *shareCode);
  EXPECT_EQ(opened.status, 0) << opened.message;
  EXPECT_EQ(opened.address, kAddress);
  EXPECT_EQ(opened.invite, str(share, "code"));
  EXPECT_EQ(crypto::fromBase64(opened.pub).value_or(""), serverPub());

  // A wrong code of the right shape is not known.
  const std::string wrong = *shareCode == "222222222" ? "333333333" : "222222222";
  EXPECT_EQ(server::openTicket(source, "http://" + serviceHttp->addr(), wrong).status, 404);

  // Withdrawing the share takes the ticket off the service.
  auto gone = testing::request(serverHttp->addr(), "DELETE", "/api/shares/" + str(share, "code"));
  ASSERT_TRUE(gone);
  EXPECT_TRUE(testing::eventually([&] {
    return server::openTicket(source, "http://" + serviceHttp->addr(), *shareCode).status == 404;
  }));
}

TEST_F(BesideTheService, OverHttpsTheServerTrustsOnlyTheServicesAuthority) {
  testing::TempDir certs;
  const std::optional<testing::TestAuthority> authority = testing::TestAuthority::make(certs.path());
  ASSERT_TRUE(authority) << "the openssl tool could not make a test authority";
  auto front = connect_service::TlsFront::start("127.0.0.1:0", authority->certFile, authority->keyFile,
                                                tapped(service->handler(), tap));
  ASSERT_TRUE(front) << front.error().message();
  const std::string base = "https://" + (*front)->address();

  // Trusting only the system's authorities, the service's certificate is refused.
  startServer(false, base, "");
  server->connectSwitch().enable();
  ASSERT_TRUE(testing::eventually([&] {
    return str(view(), "why") == "The connect service could not be reached. Trying again.";
  })) << boost::json::serialize(view());
  EXPECT_EQ(tap.registerCount(), 0u);

  // With the authority that signed it, the record is registered over HTTPS.
  startServer(false, base, authority->caFile);
  server->connectSwitch().enable();
  ASSERT_TRUE(becomes("ready")) << boost::json::serialize(view());
  const std::string code = connect::plainCode(shownCode()).value_or("");
  EXPECT_EQ(find(code)->status, 200);
  EXPECT_EQ(tap.badSignatures, 0);
  (*front)->stop();
}

}  // namespace
}  // namespace vimbrel
