// GET /api/speedtest through the whole server on a real socket: what arrives, and a
// client that stops reading part way.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <string>

#include "http/server.h"
#include "server/server.h"
#include "support/client.h"
#include "support/make_server.h"
#include "support/temp_dir.h"

namespace vimbrel::server {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kBlock = 64 * 1024;
constexpr std::size_t kAll = 256 * kBlock;

// Counts the body bytes the handler wrote successfully.
class CountingWriter final : public http::ForwardingWriter {
 public:
  CountingWriter(http::ResponseWriter& inner, std::atomic<std::size_t>& n) : ForwardingWriter(inner), n_(n) {}
  Result<void> write(std::string_view bytes) override {
    auto wrote = ForwardingWriter::write(bytes);
    if (wrote) n_ += bytes.size();
    return wrote;
  }

 private:
  std::atomic<std::size_t>& n_;
};

// The server's routes on a loopback socket; each answer's end is told through `done`,
// with the bytes written.
class SpeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = testing::makeServer(data.path());
    ASSERT_TRUE(server);
    auto l = http::Listener::bind("127.0.0.1:0");
    ASSERT_TRUE(l.has_value());
    auto s = http::HttpServer::start(std::move(*l), [this, h = server->handler()](http::Request& r,
                                                                                  http::ResponseWriter& w) {
      CountingWriter counted(w, written);
      h(r, counted);
      done.set_value();
    });
    ASSERT_TRUE(s.has_value());
    http = std::move(*s);
  }
  void TearDown() override {
    if (http) http->stop();
  }

  testing::TempDir data;
  std::unique_ptr<Server> server;
  std::unique_ptr<http::HttpServer> http;
  std::atomic<std::size_t> written{0};
  std::promise<void> done;
};

TEST_F(SpeedTest, SixteenMebibytesOfOneRandomLookingBlock) {
  auto a = testing::request(http->address(), "GET", "/api/speedtest", "Accept-Encoding: gzip\r\n");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(a->headers.get("Content-Type"), "application/octet-stream");
  EXPECT_EQ(a->headers.get("Cache-Control"), "no-store");
  EXPECT_EQ(a->headers.get("Content-Encoding"), "");
  ASSERT_EQ(a->body.size(), kAll);
  const std::string_view body = a->body;
  const std::string_view block = body.substr(0, kBlock);
  for (std::size_t at = kBlock; at < kAll; at += kBlock) {
    ASSERT_TRUE(body.substr(at, kBlock) == block) << "block at " << at;
  }
  // Bytes no link could squeeze: nearly every value, and no short repeat.
  const std::set<char> values(block.begin(), block.end());
  EXPECT_EQ(values.size(), 256u);
  EXPECT_NE(block.substr(0, kBlock / 2), block.substr(kBlock / 2));
  EXPECT_NE(block.substr(0, 8), block.substr(8, 8));
}

TEST_F(SpeedTest, AClientThatStopsReadingEndsTheAnswer) {
  testing::Client c(http->address());
  // A small window: what the server can write ahead is far below the whole answer.
  int small = 64 * 1024;
  ASSERT_EQ(::setsockopt(c.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  ASSERT_TRUE(c.send("GET /api/speedtest HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  std::size_t got = 0;
  char buf[16384];
  while (got < (1u << 20)) {
    ssize_t n = ::recv(c.fd(), buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    got += static_cast<std::size_t>(n);
  }
  c.close();
  ASSERT_EQ(done.get_future().wait_for(60s), std::future_status::ready) << "the handler went on writing";
  EXPECT_LT(written.load(), kAll);
}

}  // namespace
}  // namespace vimbrel::server
