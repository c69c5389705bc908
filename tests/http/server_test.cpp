// The listener end to end, through real sockets on 127.0.0.1.
#include "http/server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "http/router.h"
#include "support/client.h"
#include "support/loopback_server.h"
#include "support/pinned.h"
#include "support/temp_dir.h"

namespace vimbrel::http {
namespace {

using namespace std::chrono_literals;
using testing::Client;

using Fixture = testing::LoopbackServer;

Handler text(std::string body) {
  return [body](Request&, ResponseWriter& w) {
    w.header().set("Content-Type", "text/plain");
    (void)w.write(body);
  };
}

TEST(Server, AnswersWithLengthAndKeepsTheConnection) {
  Fixture f(text("hello"));
  Client c(f.addr());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(c.send("GET /x HTTP/1.1\r\nHost: a\r\n\r\n"));
    auto a = c.read();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
    EXPECT_EQ(a->body, "hello");
    EXPECT_EQ(a->headers.get("Content-Length"), "5");
    EXPECT_FALSE(a->headers.get("Date").empty());
    EXPECT_TRUE(a->keepAlive);
  }
}

TEST(Server, HeadAnswersLikeGetWithoutABody) {
  Fixture f(text("hello"));
  Client c(f.addr());
  // HEAD, then GET on the same connection: a body after the HEAD answer would corrupt the second.
  ASSERT_TRUE(c.send("HEAD /x HTTP/1.1\r\nHost: a\r\n\r\nGET /x HTTP/1.1\r\nHost: a\r\n\r\n"));
  auto head = c.read(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->headers.get("Content-Length"), "5");
  auto get = c.read();
  ASSERT_TRUE(get);
  EXPECT_EQ(get->body, "hello");
}

TEST(Server, PipelinedRequestsAreAnsweredInOrder) {
  Fixture f([](Request& r, ResponseWriter& w) { (void)w.write(r.path()); });
  Client c(f.addr());
  ASSERT_TRUE(c.send("GET /one HTTP/1.1\r\nHost: a\r\n\r\nGET /two HTTP/1.1\r\nHost: a\r\n\r\nGET /three HTTP/1.1\r\nHost: a\r\n\r\n"));
  for (const char* want : {"/one", "/two", "/three"}) {
    auto a = c.read();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body, want);
  }
}

TEST(Server, MalformedRequestsGetAClearAnswerAndAClose) {
  Fixture f(text("ok"));
  struct Case {
    const char* bytes;
    int status;
  };
  const Case cases[] = {
      {"GARBAGE\r\n\r\n", 400},
      {"GET /x HTTP/1.1\r\n\r\n", 400},  // no Host
      {"GET /x HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"GET /%zz HTTP/1.1\r\nHost: a\r\n\r\n", 400},
      {"GET /a%00 HTTP/1.1\r\nHost: a\r\n\r\n", 400},
      {"GET /%ff HTTP/1.1\r\nHost: a\r\n\r\n", 400},
      {"GET x HTTP/1.1\r\nHost: a\r\n\r\n", 400},
      {"GET /x HTTP/2.0\r\nHost: a\r\n\r\n", 400},
      {"GET /x HTTP/1.1\r\nHost: a\r\nBad Header: 1\r\n\r\n", 400},
      {"POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello", 400},
      {"POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: -1\r\n\r\n", 400},
      {"POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    Client cl(f.addr());
    ASSERT_TRUE(cl.send(c.bytes));
    std::string all = cl.readAll(5s);
    EXPECT_TRUE(all.starts_with("HTTP/1.1 " + std::to_string(c.status))) << c.bytes << " -> " << all;
    EXPECT_NE(all.find("Connection: close"), std::string::npos) << c.bytes;
  }
}

// Framing and naming that two readers could take differently never reach a handler:
// each of these is refused with 400 and a close, while the plain spellings beside them
// are served.
TEST(Server, AmbiguousFramingHostsAndTargetsAreRefusedBeforeAnyHandler) {
  std::atomic<int> calls{0};
  Fixture f([&calls](Request& r, ResponseWriter& w) {
    ++calls;
    auto body = r.readBody(100);
    (void)w.write(r.path() + ":" + (body ? *body : "fail"));
  });
  const char* refused[] = {
      "POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: identity, chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
      "POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip, chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
      "POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: identity\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
      "POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
      "POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nhello",
      "POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 5, 5\r\n\r\nhello",
      "POST /x HTTP/1.1\r\nHost: a\r\nOrigin: http://a\r\nOrigin: http://evil.example\r\n\r\n",
      "GET /x HTTP/1.1\r\nhost: a\r\nHOST: b\r\n\r\n",
      "GET /x HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n",
      "GET /x HTTP/1.1\r\nHost: a:99999\r\n\r\n",
      "GET /x HTTP/1.1\r\nHost: a:0\r\n\r\n",
      "GET /x HTTP/1.1\r\nHost: a:80x\r\n\r\n",
      "GET /x HTTP/1.1\r\nHost: a:\r\n\r\n",
      "GET /x HTTP/1.1\r\nHost: a:80:80\r\n\r\n",
      "GET /x HTTP/1.1\r\nHost: a, b\r\n\r\n",
      "GET /x HTTP/1.1\r\nHost: \r\n\r\n",
      "GET /x HTTP/1.1\r\nHost: :8686\r\n\r\n",
      "GET /x HTTP/1.1\r\nHost: [::1]:junk\r\n\r\n",
      "GET /x HTTP/1.1\r\nHost: [nothing]\r\n\r\n",
      "GET /x HTTP/1.1\r\nHost: user@a\r\n\r\n",
      "GET http://other.example/api/x HTTP/1.1\r\nHost: a\r\n\r\n",
      "GET http://a:8080/api/x HTTP/1.1\r\nHost: a\r\n\r\n",
      "GET http:///api/x HTTP/1.1\r\nHost: a\r\n\r\n",
      "GET http://a/api/x HTTP/1.0\r\n\r\n",
  };
  for (const char* bytes : refused) {
    Client c(f.addr());
    ASSERT_TRUE(c.send(bytes));
    std::string all = c.readAll(10s);
    EXPECT_TRUE(all.starts_with("HTTP/1.1 400 ")) << bytes << " -> " << all;
    EXPECT_NE(all.find("Connection: close"), std::string::npos) << bytes;
  }
  EXPECT_EQ(calls.load(), 0);

  struct Served {
    const char* bytes;
    const char* body;
  };
  const Served served[] = {
      {"POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: Chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "/x:hello"},
      {"GET /x HTTP/1.1\r\nHost: a:8686\r\n\r\n", "/x:"},
      {"GET /x HTTP/1.1\r\nHost: 192.168.1.5:65535\r\n\r\n", "/x:"},
      {"GET /x HTTP/1.1\r\nHost: [::1]:1\r\n\r\n", "/x:"},
      {"GET /x HTTP/1.1\r\nHost: [fe80::1]\r\n\r\n", "/x:"},
      {"GET /x HTTP/1.1\r\nHost: media-pc.local\r\nOrigin: http://media-pc.local\r\n\r\n", "/x:"},
      {"GET http://A:8686/api/x?q=1 HTTP/1.1\r\nHost: a:8686\r\n\r\n", "/api/x:"},
      {"GET /x HTTP/1.0\r\n\r\n", "/x:"},
  };
  for (const auto& c : served) {
    Client cl(f.addr());
    ASSERT_TRUE(cl.send(c.bytes));
    auto a = cl.read();
    ASSERT_TRUE(a) << c.bytes;
    EXPECT_EQ(a->status, 200) << c.bytes;
    EXPECT_EQ(a->body, c.body) << c.bytes;
  }
}

TEST(Server, OversizeHeaderIs431AndCloses) {
  ServerOptions o;
  o.headerLimit = 64 * 1024;
  Fixture f(text("ok"), o);
  {
    Client c(f.addr());
    std::string big = "GET /x HTTP/1.1\r\nHost: a\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n";
    c.send(big);
    std::string all = c.readAll(5s);
    EXPECT_TRUE(all.starts_with("HTTP/1.1 431 Request Header Fields Too Large")) << all.substr(0, 80);
  }
  {
    Client c(f.addr());
    std::string fits = "GET /x HTTP/1.1\r\nHost: a\r\nX-Big: " + std::string(60 * 1024, 'a') + "\r\n\r\n";
    ASSERT_TRUE(c.send(fits));
    auto a = c.read();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
  }
}

TEST(Server, SlowHeaderAndIdleConnectionsAreClosed) {
  ServerOptions o;
  o.headerTimeout = 300ms;
  o.idleTimeout = 600ms;
  Fixture f(text("ok"), o);
  {
    Client c(f.addr());
    ASSERT_TRUE(c.send("GET /x HTTP/1.1\r\nHost"));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(c.closedByServer(3s));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  }
  {
    Client c(f.addr());
    ASSERT_TRUE(c.send("GET /x HTTP/1.1\r\nHost: a\r\n\r\n"));
    ASSERT_TRUE(c.read());
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(c.closedByServer(5s));
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GT(waited, 400ms);  // the idle time-out, not the header one
    EXPECT_LT(waited, 3s);
  }
}

// A kept-alive connection moves its deadline with every request: asking for longer than
// either time-out keeps it open, idle pipelined requests after a pause are answered in
// order, and when it finally goes quiet the idle time-out still ends it.
TEST(Server, KeptAliveConnectionsMoveTheirDeadlineWithEveryRequest) {
  ServerOptions o;
  o.headerTimeout = 300ms;
  o.idleTimeout = 2s;
  Fixture f([](Request& r, ResponseWriter& w) { (void)w.write(r.path()); }, o);
  Client c(f.addr());
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; std::chrono::steady_clock::now() - t0 < 2500ms; ++i) {
    ASSERT_TRUE(c.send("GET /" + std::to_string(i) + " HTTP/1.1\r\nHost: a\r\n\r\n"));
    auto a = c.read();
    ASSERT_TRUE(a) << "request " << i;
    EXPECT_EQ(a->body, "/" + std::to_string(i));
    std::this_thread::sleep_for(20ms);
  }
  std::this_thread::sleep_for(700ms);  // past the header time-out, well within the idle one
  ASSERT_TRUE(c.send("GET /one HTTP/1.1\r\nHost: a\r\n\r\nGET /two HTTP/1.1\r\nHost: a\r\n\r\n"));
  for (const char* want : {"/one", "/two"}) {
    auto a = c.read();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body, want);
  }
  const auto quiet = std::chrono::steady_clock::now();
  EXPECT_TRUE(c.closedByServer(10s));
  EXPECT_GT(std::chrono::steady_clock::now() - quiet, 1500ms);  // the idle time-out, not the header one
}

// The header time-out runs from the first byte of a later request, not from the start of
// the idle wait: a kept-alive client that starts a request and stalls is closed soon.
TEST(Server, AStalledLaterHeaderGetsTheHeaderTimeOut) {
  ServerOptions o;
  o.headerTimeout = 300ms;
  o.idleTimeout = 30s;
  Fixture f(text("ok"), o);
  Client c(f.addr());
  ASSERT_TRUE(c.send("GET /x HTTP/1.1\r\nHost: a\r\n\r\n"));
  ASSERT_TRUE(c.read());
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(c.send("GET /x HTTP/1.1\r\nHo"));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(c.closedByServer(15s));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
}

TEST(Server, BodyIsReadThroughItsCap) {
  Fixture f([](Request& r, ResponseWriter& w) {
    auto body = r.readBody(16);
    if (!body) {
      writeError(w, 413, body.error().is(ErrBodyTooLarge) ? "too large" : body.error().message());
      return;
    }
    (void)w.write("got:" + *body);
  });
  struct Case {
    std::string request;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nhello", 200, "got:hello"},
      {"POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 16\r\n\r\n0123456789abcdef", 200, "got:0123456789abcdef"},
      {"POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 17\r\n\r\n0123456789abcdefg", 413, "too large\n"},
      {"POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n3\r\nabc\r\n0\r\n\r\n", 200,
       "got:helloabc"},
      {"POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n0123456789abcdef\r\n1\r\nx\r\n0\r\n\r\n",
       413, "too large\n"},
      {"GET /x HTTP/1.1\r\nHost: a\r\n\r\n", 200, "got:"},
  };
  for (const auto& c : cases) {
    Client cl(f.addr());
    ASSERT_TRUE(cl.send(c.request));
    auto a = cl.read();
    ASSERT_TRUE(a) << c.request;
    EXPECT_EQ(a->status, c.status) << c.request;
    EXPECT_EQ(a->body, c.body) << c.request;
  }
}

// Waits, with a bound that only catches hangs, until `done` holds.
template <class Pred>
bool eventually(Pred done) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::size_t baseThreads() { return std::clamp(std::thread::hardware_concurrency(), 2u, 8u); }

// A small body comes whole before its handler runs: while it trickles in it is a pending
// read of the event loop, not a handler thread.
TEST(Server, ASlowSmallBodyIsReadBeforeItsHandlerRunsAndHoldsNoThread) {
  constexpr int kSlow = 40;
  std::atomic<bool> lastPieceSent{false};
  std::atomic<int> calls{0};
  Fixture f([&](Request& r, ResponseWriter& w) {
    const bool whole = lastPieceSent.load();  // read before the body: it must be in already
    ++calls;
    auto body = r.readBody(1024);
    (void)w.write((body ? *body : "fail") + (whole ? ":whole" : ":early"));
  });
  const std::string heads[] = {
      "POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 11\r\n\r\nhello ",
      "POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nhello \r\n",
  };
  const std::string tails[] = {"world", "5\r\nworld\r\n0\r\n\r\n"};
  std::vector<std::unique_ptr<Client>> slow;
  for (int i = 0; i < kSlow; ++i) {
    slow.push_back(std::make_unique<Client>(f.addr()));
    ASSERT_TRUE(slow.back()->send(heads[i % 2]));
  }
  ASSERT_TRUE(eventually([&] { return f.server->stats().bodiesArriving == kSlow; }));
  auto st = f.server->stats();
  EXPECT_EQ(st.activeHandlers, 0u);
  EXPECT_LE(st.threads, baseThreads());
  EXPECT_EQ(calls.load(), 0);

  // Others are served meanwhile.
  auto quick = testing::request(f.addr(), "GET", "/quick");
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->status, 200);

  lastPieceSent = true;
  for (int i = 0; i < kSlow; ++i) ASSERT_TRUE(slow[static_cast<std::size_t>(i)]->send(tails[i % 2]));
  for (auto& c : slow) {
    auto a = c->read();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body, "hello world:whole");
    EXPECT_TRUE(a->keepAlive);
  }
  EXPECT_EQ(f.server->stats().bodiesArriving, 0u);
}

// Every body has an overall deadline from the end of its header: one read ahead is
// answered 408, one that its handler reads (larger than the read-ahead) fails that read;
// either way the connection ends and its handler never waits past the deadline.
TEST(Server, ABodyThatMissesItsDeadlineEndsItsConnection) {
  ServerOptions o;
  o.bodyTimeout = 200ms;
  o.bodyReadAhead = 64;
  std::atomic<int> calls{0};
  Fixture f(
      [&calls](Request& r, ResponseWriter& w) {
        ++calls;
        auto body = r.readBody(1024);
        if (!body) {
          writeError(w, 400, body.error().is(ErrBodyTimedOut) ? "timed out" : body.error().message());
          return;
        }
        (void)w.write(*body);
      },
      o);
  struct Case {
    std::string bytes;
    std::string answer;  // how the answer begins
    int handlerCalls;
  };
  const Case cases[] = {
      {"POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\nabc", "HTTP/1.1 408 ", 0},
      {"POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", "HTTP/1.1 408 ", 0},
      {"POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\nExpect: 100-continue\r\n\r\n",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 408 ", 0},
      {"POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 500\r\n\r\n" + std::string(100, 'x'), "HTTP/1.1 400 ", 1},
  };
  int expectedCalls = 0;
  for (const auto& c : cases) {
    Client cl(f.addr());
    ASSERT_TRUE(cl.send(c.bytes));
    std::string all = cl.readAll(20s);  // until the server closes
    EXPECT_TRUE(all.starts_with(c.answer)) << c.bytes << " -> " << all;
    EXPECT_NE(all.find("Connection: close"), std::string::npos) << all;
    if (c.handlerCalls > 0) {
      EXPECT_NE(all.find("timed out"), std::string::npos) << all;
    }
    expectedCalls += c.handlerCalls;
    EXPECT_EQ(calls.load(), expectedCalls) << c.bytes;
  }
  EXPECT_TRUE(eventually([&] { return f.server->stats().connections == 0; }));
  EXPECT_EQ(f.server->stats().bodiesArriving, 0u);
  // A body that comes in time is served as before.
  auto a = testing::request(f.addr(), "POST", "/x", "", "in time");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, "in time");
}

// One address may hold a bounded number of connections: one more is closed at once, other
// addresses are served, and the address is served again once one of its own ends.
TEST(Server, OneAddressHoldsABoundedNumberOfConnections) {
  ServerOptions o;
  o.connectionsPerAddress = 3;
  Fixture f(text("ok"), o);
  std::vector<std::unique_ptr<Client>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<Client>(f.addr(), "127.0.0.1"));
    ASSERT_TRUE(held.back()->send("GET /x HTTP/1.1\r\nHost: a\r\n\r\n"));
    ASSERT_TRUE(held.back()->read());
  }
  {
    Client over(f.addr(), "127.0.0.1");
    ASSERT_TRUE(over.connected());
    (void)over.send("GET /x HTTP/1.1\r\nHost: a\r\n\r\n");  // may meet the close already
    EXPECT_TRUE(over.closedByServer(20s));
  }
  EXPECT_EQ(f.server->stats().refused, 1u);

  Client other(f.addr(), "127.0.0.2");
  ASSERT_TRUE(other.connected());
  ASSERT_TRUE(other.send("GET /x HTTP/1.1\r\nHost: a\r\n\r\n"));
  auto a = other.read();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, "ok");

  held.front()->close();
  ASSERT_TRUE(eventually([&] { return f.server->stats().connections == 3; }));  // two held, the other one
  Client again(f.addr(), "127.0.0.1");
  ASSERT_TRUE(again.send("GET /x HTTP/1.1\r\nHost: a\r\n\r\n"));
  auto b = again.read();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->body, "ok");
  EXPECT_EQ(f.server->stats().refused, 1u);
}

TEST(Server, ExpectContinueIsAnsweredWhenTheBodyIsRead) {
  Fixture f([](Request& r, ResponseWriter& w) {
    auto body = r.readBody(100);
    (void)w.write(body ? *body : "fail");
  });
  Client c(f.addr());
  ASSERT_TRUE(c.send("POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n"));
  auto cont = c.read(true, 5s);
  ASSERT_TRUE(cont);
  EXPECT_EQ(cont->status, 100);
  ASSERT_TRUE(c.send("data"));
  auto a = c.read();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, "data");
}

TEST(Server, UnreadBodiesAreDroppedWhenSmallAndCloseTheConnectionWhenLarge) {
  Fixture f(text("ok"));
  {
    Client c(f.addr());
    ASSERT_TRUE(c.send("POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'b') +
                       "GET /y HTTP/1.1\r\nHost: a\r\n\r\n"));
    auto first = c.read();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->keepAlive);
    auto second = c.read();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->body, "ok");
  }
  {
    Client c(f.addr());
    ASSERT_TRUE(c.send("POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 10000000\r\n\r\n" + std::string(1000, 'b')));
    auto a = c.read();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
    EXPECT_FALSE(a->keepAlive);
    EXPECT_TRUE(c.closedByServer(5s));
  }
}

TEST(Server, StreamsAreChunkedAndFlushedAsWritten) {
  std::promise<void> firstSeen;
  auto seen = firstSeen.get_future().share();
  Fixture f([seen](Request&, ResponseWriter& w) {
    (void)w.write("first;");
    (void)w.flush();
    seen.wait_for(5s);  // the client must get the first piece before the handler ends
    (void)w.write(std::string(100000, 'z'));
  });
  Client c(f.addr());
  ASSERT_TRUE(c.send("GET /x HTTP/1.1\r\nHost: a\r\n\r\n"));
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (got.find("first;") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    char buf[4096];
    ssize_t n = ::recv(c.fd(), buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_NE(got.find("first;"), std::string::npos);
  EXPECT_NE(got.find("Transfer-Encoding: chunked"), std::string::npos);
  firstSeen.set_value();
  std::string rest = c.readAll(2s);
  std::string all = got + rest;
  // Reassemble through an independent parser.
  Client dummy(f.addr());
  (void)dummy;
  std::size_t bodyStart = all.find("\r\n\r\n") + 4;
  std::string body;
  std::size_t pos = bodyStart;
  while (pos < all.size()) {
    std::size_t eol = all.find("\r\n", pos);
    std::size_t n = std::stoul(all.substr(pos, eol - pos), nullptr, 16);
    if (n == 0) break;
    body += all.substr(eol + 2, n);
    pos = eol + 2 + n + 2;
  }
  EXPECT_EQ(body, "first;" + std::string(100000, 'z'));
}

// Large writes go out from the handler's memory behind what is buffered; whatever the
// mix of sizes, with a declared length or chunked, a reader that takes its time gets
// every byte in order, and the connection serves the next request.
TEST(Server, LargeBodiesReachASlowReaderWhole) {
  struct Case {
    const char* name;
    bool declared;
    std::vector<std::size_t> writes;
  };
  const std::vector<Case> cases = {
      {"one large write, declared", true, {24u << 20}},
      {"one large write, chunked", false, {24u << 20}},
      {"small, large, small, large, chunked", false, {5, 40000, 1, 16u << 20, 100}},
      {"buffered up to the limit then large, declared", true, {32767, 1, 1u << 20, 7}},
  };
  for (const Case& c : cases) {
    std::string want;
    std::vector<std::pair<std::size_t, std::size_t>> pieces;  // offset and size of each write
    for (std::size_t n : c.writes) {
      pieces.emplace_back(want.size(), n);
      for (std::size_t i = 0; i < n; ++i) want.push_back(static_cast<char>('a' + (want.size() * 7 + i / 3) % 26));
    }
    Fixture f([&](Request&, ResponseWriter& w) {
      if (c.declared) w.header().set("Content-Length", std::to_string(want.size()));
      for (auto [at, n] : pieces) ASSERT_TRUE(w.write(std::string_view(want).substr(at, n)));
    });
    Client client(f.addr());
    ASSERT_TRUE(client.send("GET /big HTTP/1.1\r\nHost: a\r\n\r\n"));
    std::this_thread::sleep_for(300ms);  // the server meets full socket buffers and waits for the reader
    auto a = client.read(false, 60s);
    ASSERT_TRUE(a) << c.name;
    EXPECT_EQ(a->status, 200) << c.name;
    EXPECT_EQ(a->headers.has("Content-Length"), c.declared) << c.name;
    EXPECT_EQ(a->headers.get("Transfer-Encoding"), c.declared ? "" : "chunked") << c.name;
    EXPECT_EQ(a->body.size(), want.size()) << c.name;
    EXPECT_TRUE(a->body == want) << c.name;
    ASSERT_TRUE(client.send("GET /big HTTP/1.1\r\nHost: a\r\n\r\n"));
    auto again = client.read(false, 60s);
    ASSERT_TRUE(again) << c.name;
    EXPECT_TRUE(again->body == want) << c.name;
  }
}

// Bytes handed over with their owner are sent after the handler returned, from the
// owner's memory, in order with what was written around them; the owner is let go once
// they are out. Nothing sent before: the answer has its length; a flush before: chunked.
TEST(Server, SharedBytesAreSentAfterTheHandlerReturns) {
  struct Case {
    const char* name;
    bool flushFirst;
    bool head;
  };
  const std::vector<Case> cases = {
      {"whole answer, with its length", false, false},
      {"after a flush, chunked", true, false},
      {"HEAD: the length, no body", false, true},
  };
  for (const Case& c : cases) {
    auto big = std::make_shared<std::string>(32u << 20, '\0');
    for (std::size_t i = 0; i < big->size(); ++i) (*big)[i] = static_cast<char>('a' + i % 23);
    const std::string want = "<" + *big + "|" + *big + ">";
    std::weak_ptr<std::string> watch = big;
    std::promise<void> returned;
    auto done = returned.get_future();
    Fixture f([&, owner = std::shared_ptr<const std::string>(big)](Request& r, ResponseWriter& w) mutable {
      if (r.path() == "/again") {
        (void)w.write("again");
        return;
      }
      (void)w.write("<");
      if (c.flushFirst) (void)w.flush();
      EXPECT_TRUE(w.writeShared(owner, *owner));
      (void)w.write("|");
      EXPECT_TRUE(w.writeShared(owner, *owner));
      (void)w.write(">");
      owner.reset();
      returned.set_value();
    });
    big.reset();
    Client client(f.addr());
    ASSERT_TRUE(client.send(std::string(c.head ? "HEAD" : "GET") + " /shared HTTP/1.1\r\nHost: a\r\n\r\n"));
    // 64 MiB cannot all be in the sockets' buffers: the handler returned before the client read.
    ASSERT_EQ(done.wait_for(20s), std::future_status::ready) << c.name;
    auto a = client.read(c.head, 60s);
    ASSERT_TRUE(a) << c.name;
    EXPECT_EQ(a->headers.get("Content-Length"), c.flushFirst ? "" : std::to_string(want.size())) << c.name;
    EXPECT_EQ(a->headers.get("Transfer-Encoding"), c.flushFirst ? "chunked" : "") << c.name;
    EXPECT_EQ(a->body.size(), c.head ? 0 : want.size()) << c.name;
    EXPECT_TRUE(c.head || a->body == want) << c.name;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!watch.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(watch.expired()) << c.name << ": the owner is still held";
    ASSERT_TRUE(client.send("GET /again HTTP/1.1\r\nHost: a\r\n\r\n"));
    auto again = client.read();
    ASSERT_TRUE(again) << c.name;
    EXPECT_EQ(again->body, "again") << c.name;
  }
}

// A client that leaves half way through a large body ends the handler's write with
// ErrClientGone; the server goes on serving others.
TEST(Server, AClientThatLeavesMidBodyEndsTheWrite) {
  const std::string big(64u << 20, 'x');
  std::promise<Result<void>> wrote;
  auto result = wrote.get_future();
  std::atomic<bool> first{true};
  Fixture f([&](Request&, ResponseWriter& w) {
    if (!first.exchange(false)) {
      (void)w.write("ok");
      return;
    }
    w.header().set("Content-Length", std::to_string(big.size()));
    wrote.set_value(w.write(big));
  });
  {
    Client c(f.addr());
    ASSERT_TRUE(c.send("GET /big HTTP/1.1\r\nHost: a\r\n\r\n"));
    char buf[16384];
    std::size_t got = 0;
    while (got < 100000) {
      ssize_t n = ::recv(c.fd(), buf, sizeof buf, 0);
      ASSERT_GT(n, 0);
      got += static_cast<std::size_t>(n);
    }
  }  // closes with most of the body unread
  ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
  Result<void> r = result.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrClientGone)) << r.error().message();
  auto a = testing::request(f.addr(), "GET", "/small");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, "ok");
}

TEST(Server, DeclaredLengthIsKeptAndABodyIsNotSentForNoContent) {
  Router r;
  ASSERT_TRUE(r.handle("GET /len", [](Request&, ResponseWriter& w) {
                 w.header().set("Content-Length", "100000");
                 std::string piece(10000, 'q');
                 for (int i = 0; i < 10; ++i) (void)w.write(piece);
               }).has_value());
  ASSERT_TRUE(r.handle("GET /nocontent", [](Request&, ResponseWriter& w) {
                 w.writeHeader(204);
                 EXPECT_FALSE(w.write("x").has_value());
               }).has_value());
  ASSERT_TRUE(r.handle("GET /inject", [](Request&, ResponseWriter& w) {
                 w.header().set("X-Test", "a\r\nX-Evil: 1");
                 (void)w.write("ok");
               }).has_value());
  Fixture f([&r](Request& q, ResponseWriter& w) { r.serve(q, w); });
  Client c(f.addr());
  ASSERT_TRUE(c.send("GET /len HTTP/1.1\r\nHost: a\r\n\r\nGET /nocontent HTTP/1.1\r\nHost: a\r\n\r\nGET /inject HTTP/1.1\r\nHost: a\r\n\r\n"));
  auto len = c.read();
  ASSERT_TRUE(len);
  EXPECT_EQ(len->headers.get("Content-Length"), "100000");
  EXPECT_FALSE(len->headers.has("Transfer-Encoding"));
  EXPECT_EQ(len->body.size(), 100000u);
  auto none = c.read();
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 204);
  EXPECT_TRUE(none->body.empty());
  auto inj = c.read();
  ASSERT_TRUE(inj);
  EXPECT_FALSE(inj->headers.has("X-Evil"));
  EXPECT_EQ(inj->headers.get("X-Test"), "a  X-Evil: 1");
}

TEST(Server, FilesAreSentWhole) {
  char path[] = "/tmp/vimbrel-sendfile-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string content;
  for (int i = 0; i < 300000; ++i) content.push_back(static_cast<char>('a' + i % 26));
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  Fixture f([fd, &content](Request& r, ResponseWriter& w) {
    std::uint64_t off = r.path() == "/part" ? 1000 : 0;
    std::uint64_t len = r.path() == "/part" ? 5000 : content.size();
    w.header().set("Content-Length", std::to_string(len));
    EXPECT_TRUE(w.sendFile(fd, off, len).has_value());
  });
  Client c(f.addr());
  ASSERT_TRUE(c.send("GET /all HTTP/1.1\r\nHost: a\r\n\r\nGET /part HTTP/1.1\r\nHost: a\r\n\r\n"));
  auto all = c.read();
  ASSERT_TRUE(all);
  EXPECT_EQ(all->body, content);
  auto part = c.read();
  ASSERT_TRUE(part);
  EXPECT_EQ(part->body, content.substr(1000, 5000));
  ::close(fd);
  ::unlink(path);
}

// What a client received of an answer cut off by the server: how much, and its last bytes.
struct Received {
  std::uint64_t bytes = 0;
  std::string tail;
  bool closed = false;
};

// Reads until the server closes the connection (or `bound` passes), keeping only the
// count and the last bytes.
Received readToClose(int fd, std::chrono::seconds bound) {
  Received out;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::vector<char> buf(256 * 1024);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n == 0 || (n < 0 && errno == ECONNRESET)) {
      out.closed = true;
      break;
    }
    if (n < 0) continue;
    out.bytes += static_cast<std::uint64_t>(n);
    out.tail.append(buf.data(), static_cast<std::size_t>(n));
    if (out.tail.size() > 64) out.tail.erase(0, out.tail.size() - 64);
  }
  return out;
}

// An exchange ended through its stop source stops sending within a bounded wait, whether
// its client reads as fast as the bytes come (sends never wait) or not at all (a send
// waits), for a file sent with sendfile and for a streamed answer alike: the handler's
// send fails as for a client gone, and the connection closes without the answer's end.
TEST(Server, AnExchangeEndedFromOutsideStopsSendingAndCloses) {
  testing::TempDir dir;
  const std::string path = dir / "big";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  constexpr std::uint64_t kBig = 64ULL << 30;  // sparse: far more than a test can send
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kBig)), 0);
  struct Case {
    const char* path;
    bool fastReader;
  };
  for (const Case& c : {Case{"/file", true}, Case{"/file", false}, Case{"/stream", true}, Case{"/stream", false}}) {
    SCOPED_TRACE(std::string(c.path) + (c.fastReader ? " fast reader" : " idle reader"));
    std::promise<std::stop_source> handed;
    std::promise<bool> gone;
    Fixture f([&](Request& r, ResponseWriter& w) {
      handed.set_value(r.stopSource());
      Result<void> sent;
      if (r.path() == "/file") {
        w.header().set("Content-Length", std::to_string(kBig));
        sent = w.sendFile(fd, 0, kBig);
      } else {
        const std::string piece(64 * 1024, 'x');
        for (std::uint64_t i = 0; i < kBig / piece.size() && sent; ++i) sent = w.write(piece);
      }
      gone.set_value(!sent && sent.error().is(ErrClientGone));
    });
    Client client(f.addr());
    ASSERT_TRUE(client.send(std::string("GET ") + c.path + " HTTP/1.1\r\nHost: a\r\n\r\n"));
    auto source = handed.get_future();
    ASSERT_EQ(source.wait_for(60s), std::future_status::ready);
    // The stop comes while the answer flows: once some of it arrived, with the client
    // reading on as fast as it comes, or reading no more.
    std::promise<void> flowing;
    std::future<Received> reader;
    if (c.fastReader) {
      reader = std::async(std::launch::async, [&] {
        EXPECT_TRUE(client.skip(8 << 20, 60s));
        flowing.set_value();
        return readToClose(client.fd(), 120s);
      });
    } else {
      ASSERT_TRUE(client.skip(64 << 10, 60s));
      flowing.set_value();
    }
    ASSERT_EQ(flowing.get_future().wait_for(60s), std::future_status::ready);
    source.get().request_stop();
    auto ended = gone.get_future();
    ASSERT_EQ(ended.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(ended.get());
    const Received got = c.fastReader ? reader.get() : readToClose(client.fd(), 60s);
    EXPECT_TRUE(got.closed);
    EXPECT_LT(got.bytes, kBig);
    EXPECT_FALSE(got.tail.ends_with("0\r\n\r\n"));
  }
  ::close(fd);
}

// A stop requested before anything was sent still answers, but the connection carries
// no further request.
TEST(Server, AnExchangeEndedBeforeItsAnswerClosesAfterIt) {
  Fixture f([](Request& r, ResponseWriter& w) {
    r.stopSource().request_stop();
    EXPECT_TRUE(r.cancelled());
    (void)w.write("short");
  });
  Client c(f.addr());
  ASSERT_TRUE(c.send("GET /x HTTP/1.1\r\nHost: a\r\n\r\n"));
  auto a = c.read();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, "short");
  EXPECT_FALSE(a->keepAlive);
  EXPECT_TRUE(c.closedByServer(60s));
}

// A file that turns out shorter than the length sent for it (cut while it was served)
// leaves a body that no framing can finish: the answer ends where the file ended and the
// connection closes, with a declared length as with chunks, rather than leaving the client
// waiting for bytes that never come or reading the next answer out of the wrong place.
TEST(Server, AFileShorterThanPromisedEndsTheAnswerAndTheConnection) {
  char path[] = "/tmp/vimbrel-sendfile-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string content(200000, 'x');
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  Fixture f([fd, &content](Request& r, ResponseWriter& w) {
    const std::uint64_t promised = content.size() + 5000;
    if (r.path() == "/length") {
      w.header().set("Content-Length", std::to_string(promised));
    } else {
      (void)w.write("head");
      (void)w.flush();  // from here on chunked
    }
    EXPECT_FALSE(w.sendFile(fd, 0, promised).has_value());
  });
  for (const char* target : {"/length", "/chunked"}) {
    Client c(f.addr());
    ASSERT_TRUE(c.send(std::string("GET ") + target + " HTTP/1.1\r\nHost: a\r\n\r\nGET /length HTTP/1.1\r\nHost: a\r\n\r\n"));
    const std::string all = c.readAll(60s);
    EXPECT_TRUE(c.closedByServer(10s)) << target;
    // Only the first answer came: the pipelined second one was never started.
    EXPECT_EQ(all.find("HTTP/1.1", 1), std::string::npos) << target;
    EXPECT_NE(all.find(content.substr(0, 1000)), std::string::npos) << target;
    EXPECT_EQ(std::string_view(all).substr(all.size() - 10), std::string(10, 'x')) << target;
  }
  ::close(fd);
  ::unlink(path);
}

TEST(Server, AHandlerThatThrowsGets500) {
  Fixture f([](Request&, ResponseWriter&) { throw std::runtime_error("boom"); });
  auto a = testing::request(f.addr(), "GET", "/x");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 500);
}

TEST(Server, Http10ClosesUnlessKeptAliveAndStreamsUntilTheClose) {
  Fixture f([](Request& r, ResponseWriter& w) {
    if (r.path() == "/stream") {
      (void)w.write("a");
      (void)w.flush();
      (void)w.write("b");
      return;
    }
    (void)w.write("ok");
  });
  {
    Client c(f.addr());
    ASSERT_TRUE(c.send("GET /x HTTP/1.0\r\n\r\n"));
    std::string all = c.readAll(3s);
    EXPECT_NE(all.find("Connection: close"), std::string::npos);
    EXPECT_TRUE(all.ends_with("ok"));
  }
  {
    Client c(f.addr());
    ASSERT_TRUE(c.send("GET /x HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET /x HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    ASSERT_TRUE(c.read());
    ASSERT_TRUE(c.read());
  }
  {
    Client c(f.addr());
    ASSERT_TRUE(c.send("GET /stream HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    std::string all = c.readAll(3s);
    EXPECT_EQ(all.find("chunked"), std::string::npos);
    EXPECT_TRUE(all.ends_with("\r\n\r\nab")) << all;
  }
}

TEST(Server, AClientThatGoesAwayStopsItsHandler) {
  std::promise<std::chrono::steady_clock::duration> stopped;
  auto result = stopped.get_future();
  Fixture f([&stopped](Request& r, ResponseWriter&) {
    auto t0 = std::chrono::steady_clock::now();
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait_for(lock, r.stopToken(), 20s, [] { return false; });
    stopped.set_value(std::chrono::steady_clock::now() - t0);
  });
  {
    Client c(f.addr());
    ASSERT_TRUE(c.send("GET /poll HTTP/1.1\r\nHost: a\r\n\r\n"));
    std::this_thread::sleep_for(200ms);
  }  // closes
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_LT(result.get(), 5s);
}

// A handler held in a write by a client that stopped reading learns from its stop token
// that the client closed: a stream's producer is ended through it, not only by the
// handler's next failed write.
TEST(Server, AClientThatStopsReadingThenClosesStopsAHandlerHeldInAWrite) {
  std::atomic<std::int64_t> writeSince{0};  // steady clock ticks; 0 while not in a write
  std::promise<void> stopped;
  auto stop = stopped.get_future();
  Fixture f([&](Request& r, ResponseWriter& w) {
    std::stop_callback onStop(r.stopToken(), [&] { stopped.set_value(); });
    const std::string piece(64 * 1024, 's');
    for (;;) {
      writeSince = std::chrono::steady_clock::now().time_since_epoch().count();
      const bool ok = w.write(piece) && w.flush();
      writeSince = 0;
      if (!ok) break;
    }
    // The stop may come just after the failed write: the handler waits for it (or for
    // the bound, which only catches a hang).
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait_for(lock, r.stopToken(), 60s, [] { return false; });
  });
  {
    Client c(f.addr());
    ASSERT_TRUE(c.send("GET /stream HTTP/1.1\r\nHost: a\r\n\r\n"));
    // Held: one write has waited a good while for the client.
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (true) {
      const std::int64_t since = writeSince;
      if (since != 0 && std::chrono::steady_clock::now().time_since_epoch().count() - since >
                            std::chrono::steady_clock::duration(300ms).count()) {
        break;
      }
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "the handler was never held in a write";
      std::this_thread::sleep_for(5ms);
    }
  }  // closes with the body unread
  EXPECT_EQ(stop.wait_for(60s), std::future_status::ready);
}

TEST(Server, SlowHandlersDoNotDelayOthers) {
  std::atomic<int> waiting{0};
  std::promise<void> release;
  auto released = release.get_future().share();
  Fixture f([&, released](Request& r, ResponseWriter& w) {
    if (r.path() == "/slow") {
      ++waiting;
      released.wait_for(20s);
    }
    (void)w.write("ok");
  });
  std::vector<std::unique_ptr<Client>> slow;
  for (int i = 0; i < 50; ++i) {
    slow.push_back(std::make_unique<Client>(f.addr()));
    ASSERT_TRUE(slow.back()->send("GET /slow HTTP/1.1\r\nHost: a\r\n\r\n"));
  }
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (waiting < 50 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(waiting.load(), 50);
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) {
    auto a = testing::request(f.addr(), "GET", "/fast");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body, "ok");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  release.set_value();
  for (auto& c : slow) EXPECT_TRUE(c->read());
}

TEST(Server, IdleConnectionsHoldNoHandlerThread) {
  // Timeouts far beyond the test: on a busy machine opening 200 connections can take
  // longer than the usual 10 s a silent connection is given, and those closed would be
  // missing from the count.
  http::ServerOptions o;
  o.headerTimeout = std::chrono::minutes(10);
  o.idleTimeout = std::chrono::minutes(10);
  Fixture f(text("ok"), o);
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 200; ++i) {
    idle.push_back(std::make_unique<Client>(f.addr()));
    if (i % 2 == 0) {
      ASSERT_TRUE(idle.back()->send("GET /x HTTP/1.1\r\nHost: a\r\n\r\n"));
      ASSERT_TRUE(idle.back()->read());
    }
  }
  // No thread per connection: once the handlers are done the server comes back to its
  // base set. (A thread started while handlers ran retires when it finds nothing to do,
  // which on a busy machine can take a while; the bound only catches a hang.)
  const std::size_t base = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
  auto settled = [&] {
    auto s = f.server->stats();
    return s.connections == 200 && s.activeHandlers == 0 && s.threads <= base;
  };
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!settled() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(f.server->stats().connections, 200u);
  EXPECT_EQ(f.server->stats().activeHandlers, 0u);
  EXPECT_LE(f.server->stats().threads, base);
}

// A server started where only some processors are allowed runs one event loop (one
// thread while no handler blocks) per allowed processor, within its bounds of 2 and 8.
TEST(Server, EventLoopsFollowTheProcessorsAllowed) {
  const std::vector<int> allowed = testing::allowedProcessors();
  for (std::size_t n : {std::size_t{1}, std::size_t{3}}) {
    if (n > allowed.size()) continue;
    std::vector<int> some(allowed.begin(), allowed.begin() + static_cast<std::ptrdiff_t>(n));
    std::size_t threads = 0;
    std::optional<testing::Answer> answer;
    ASSERT_TRUE(testing::runPinned(some, [&] {
      Fixture f(text("ok"));
      threads = f.server->stats().threads;
      answer = testing::request(f.addr(), "GET", "/x");
    }));
    EXPECT_EQ(threads, std::max<std::size_t>(n, 2)) << "pinned to " << n;
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "ok");
  }
}

TEST(Server, StopEndsRunningHandlersThroughTheirStopToken) {
  std::atomic<bool> entered{false};
  auto l = Listener::bind("127.0.0.1:0");
  ASSERT_TRUE(l);
  auto s = HttpServer::start(std::move(*l), [&](Request& r, ResponseWriter&) {
    entered = true;
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait_for(lock, r.stopToken(), 30s, [] { return false; });
  });
  ASSERT_TRUE(s);
  Client c((*s)->address());
  ASSERT_TRUE(c.send("GET /poll HTTP/1.1\r\nHost: a\r\n\r\n"));
  while (!entered) std::this_thread::sleep_for(5ms);
  auto t0 = std::chrono::steady_clock::now();
  (*s)->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_TRUE((*s)->wait().has_value());
}

TEST(Listener, BindsAndRefusesATakenAddress) {
  auto a = Listener::bind("127.0.0.1:0");
  ASSERT_TRUE(a);
  EXPECT_GT(a->port(), 0);
  EXPECT_TRUE(fcntl(a->fd(), F_GETFD) & FD_CLOEXEC);
  auto again = Listener::bind(a->address());
  EXPECT_FALSE(again);
  for (const char* bad : {"127.0.0.1", "127.0.0.1:x", "127.0.0.1:70000", "[::1", "a:b:c"}) {
    EXPECT_FALSE(Listener::bind(bad)) << bad;
  }
  auto v6 = Listener::bind("[::1]:0");
  if (v6) {
    EXPECT_TRUE(v6->address().starts_with("[::1]:"));
  }
}

}  // namespace
}  // namespace vimbrel::http

namespace vimbrel::http {
namespace {

// Children (FFmpeg, a restarted copy) must inherit no connection: every socket the
// server holds is close-on-exec.
TEST(Server, NoSocketIsInheritable) {
  Fixture f(text("ok"));
  std::vector<std::unique_ptr<testing::Client>> clients;
  for (int i = 0; i < 5; ++i) {
    clients.push_back(std::make_unique<testing::Client>(f.addr()));
    ASSERT_TRUE(clients.back()->send("GET /x HTTP/1.1\r\nHost: a\r\n\r\n"));
    ASSERT_TRUE(clients.back()->read());
  }
  int sockets = 0;
  for (int fd = 0; fd < 4096; ++fd) {
    char link[64];
    char target[256];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = 0;
    if (std::string_view(target).starts_with("socket:")) {
      ++sockets;
      EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
    }
  }
  EXPECT_GE(sockets, 11);  // the listener, five accepted, five of the clients
}

}  // namespace
}  // namespace vimbrel::http
