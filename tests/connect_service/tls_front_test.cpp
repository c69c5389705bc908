// The HTTPS front in process, over a handler of the test's own: what the handler sees of
// a request, the header limit, and the bound on connections at once.
#include "connect_service/tls_front.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "net/client.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/tls_service.h"

namespace vimbrel::connect_service {
namespace {

using vimbrel::testing::eventually;

// Answers what it was asked, as the handler saw it.
void echo(http::Request& r, http::ResponseWriter& w) {
  Result<std::string> body = r.readBody(1 << 20);
  w.header().set("Content-Type", "text/plain");
  w.header().set("X-Seen-Path", r.path());
  w.writeHeader(201);
  (void)w.write(strf("%s %s tls=%v from=%s query=%s body=%s", r.method(), r.path(), r.isTLS(), r.remoteHost(),
                     r.query("q"), body ? *body : "?"));
}

// A plain TCP connection that sends nothing: it holds one of the front's places.
int holdConnection(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether a TLS handshake with exactly this protocol version completes (the client
// trusts anything and allows every cipher: only the server's choice is tested).
bool handshakes(int port, int version) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(ctx, version);
  SSL_CTX_set_max_proto_version(ctx, version);
  SSL_CTX_set_security_level(ctx, 0);
  SSL_CTX_set_cipher_list(ctx, "ALL:@SECLEVEL=0");
  const int fd = holdConnection(port);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  const bool ok = fd >= 0 && SSL_connect(ssl) == 1;
  SSL_free(ssl);
  if (fd >= 0) ::close(fd);
  SSL_CTX_free(ctx);
  return ok;
}

class ConnectServiceTlsFront : public ::testing::Test {
 protected:
  void SetUp() override {
    authority_ = vimbrel::testing::TestAuthority::make(dir_.path());
    ASSERT_TRUE(authority_.has_value());
  }
  std::unique_ptr<TlsFront> start(TlsOptions options = {}) {
    auto front = TlsFront::start("127.0.0.1:0", authority_->certFile, authority_->keyFile, echo, std::move(options));
    EXPECT_TRUE(front.has_value()) << front.error().message();
    return front ? std::move(*front) : nullptr;
  }
  net::Client client() const { return net::Client(std::chrono::seconds(60), authority_->caFile); }

  vimbrel::testing::TempDir dir_;
  std::optional<vimbrel::testing::TestAuthority> authority_;
};

TEST_F(ConnectServiceTlsFront, HandsTheHandlerTheRequestAndWritesItsAnswer) {
  auto front = start();
  ASSERT_TRUE(front);
  const std::string base = "https://" + front->address();
  auto a = client().get(net::Get{.url = base + "/a/%62/../c?q=x%20y", .postBody = "hello"});
  ASSERT_TRUE(a.has_value()) << a.error().message();
  EXPECT_EQ(a->status, 201);
  EXPECT_EQ(a->contentType, "text/plain");
  EXPECT_EQ(a->body, "POST /a/c tls=true from=127.0.0.1 query=x y body=hello");
  auto g = client().get(net::Get{.url = base + "/get"});
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->body, "GET /get tls=true from=127.0.0.1 query= body=");
}

TEST_F(ConnectServiceTlsFront, RefusesAHeaderOverItsLimitAndABodyOverItsPathsLimit) {
  TlsOptions options;
  options.bodyLimit = 10;
  options.pathLimits = {{"/big", 100}};
  auto front = start(options);
  ASSERT_TRUE(front);
  const std::string base = "https://" + front->address();
  auto big = client().get(net::Get{.url = base + "/x", .headers = {{"X-Pad", std::string(17 * 1024, 'p')}}});
  ASSERT_TRUE(big.has_value()) << big.error().message();
  EXPECT_EQ(big->status, 431);
  auto fits = client().get(net::Get{.url = base + "/big", .postBody = std::string(100, 'b')});
  ASSERT_TRUE(fits.has_value());
  EXPECT_EQ(fits->status, 201);
  auto over = client().get(net::Get{.url = base + "/small", .postBody = std::string(11, 'b')});
  ASSERT_TRUE(over.has_value()) << over.error().message();
  EXPECT_EQ(over->status, 413);
  EXPECT_EQ(over->body, R"({"error":"the request is too large"})");
}

TEST_F(ConnectServiceTlsFront, HoldsAtMostItsBoundOfConnections) {
  TlsOptions options;
  options.maxConnections = 2;
  options.requestTimeout = std::chrono::minutes(10);  // the held connections never time out here
  auto front = start(options);
  ASSERT_TRUE(front);
  const int port = std::stoi(front->address().substr(front->address().rfind(':') + 1));
  const std::string url = "https://" + front->address() + "/x";
  const int first = holdConnection(port);
  const int second = holdConnection(port);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  // Both places are taken once the front has accepted them; a third caller is closed.
  EXPECT_TRUE(eventually([&] { return !client().get(net::Get{.url = url}).has_value(); }));
  ::close(first);
  EXPECT_TRUE(eventually([&] { return client().get(net::Get{.url = url}).has_value(); }));
  ::close(second);
}

TEST_F(ConnectServiceTlsFront, SpeaksTls12AtLeast) {
  auto front = start();
  ASSERT_TRUE(front);
  const int port = std::stoi(front->address().substr(front->address().rfind(':') + 1));
  EXPECT_TRUE(handshakes(port, TLS1_2_VERSION));
  EXPECT_TRUE(handshakes(port, TLS1_3_VERSION));
  EXPECT_FALSE(handshakes(port, TLS1_1_VERSION));
  EXPECT_FALSE(handshakes(port, TLS1_VERSION));
}

TEST_F(ConnectServiceTlsFront, RefusesCertificatesThatCannotBeUsed) {
  auto missing = TlsFront::start("127.0.0.1:0", dir_ / "none.pem", authority_->keyFile, echo);
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message().find("none.pem"), std::string::npos);
  auto wrongKey = TlsFront::start("127.0.0.1:0", authority_->certFile, dir_ / "ca.key", echo);
  ASSERT_FALSE(wrongKey.has_value());
}

// Handlers run apart from the threads that move bytes: one loop thread, and a handler
// held until the test lets it go, and another connection is still answered meanwhile.
TEST_F(ConnectServiceTlsFront, AHandlerThatWaitsHoldsUpNoOtherConnection) {
  std::mutex mu;
  std::condition_variable cv;
  bool held = false, release = false;
  http::Handler waits = [&](http::Request& r, http::ResponseWriter& w) {
    if (r.path() == "/wait") {
      std::unique_lock lock(mu);
      held = true;
      cv.notify_all();
      cv.wait_for(lock, std::chrono::seconds(60), [&] { return release; });
    }
    w.writeHeader(204);
  };
  TlsOptions options;
  options.threads = 1;
  auto front = TlsFront::start("127.0.0.1:0", authority_->certFile, authority_->keyFile, waits, options);
  ASSERT_TRUE(front.has_value()) << front.error().message();
  const std::string base = "https://" + (*front)->address();
  std::thread slow([&] { (void)client().get(net::Get{.url = base + "/wait"}); });
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return held; }));
  }
  // Far less than the held handler's wait: with the handler on the loop's one thread this
  // would time out.
  auto quick = net::Client(std::chrono::seconds(20), authority_->caFile).get(net::Get{.url = base + "/other"});
  EXPECT_TRUE(quick.has_value() && quick->status == 204);
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  slow.join();
}

}  // namespace
}  // namespace vimbrel::connect_service
