// Parked answers through the real listener on 127.0.0.1: a long poll that holds no
// thread while it waits, and is answered by a rerun of its handler.
#include <sys/resource.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "http/server.h"
#include "http/wake.h"
#include "support/client.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/threads.h"

namespace vimbrel::http {
namespace {

using namespace std::chrono_literals;
using testing::Client;
using testing::eventually;

using Fixture = testing::LoopbackServer;

std::size_t parkedOn(const Fixture& f) { return f.server->stats().parked; }

const std::string kGet = "GET /poll HTTP/1.1\r\nHost: a\r\n\r\n";

// A long poll on one shared wake: the first run parks, the rerun answers "resumed".
Handler pollOn(std::shared_ptr<Wake> wake, std::chrono::milliseconds patience, std::atomic<int>* runs = nullptr) {
  return [wake, patience, runs](Request& r, ResponseWriter& w) {
    if (runs) ++*runs;
    if (r.path() == "/poll" && !r.resumed()) {
      r.park(wake, patience);
      return;
    }
    (void)w.write(r.path() == "/poll" ? "resumed" : "plain");
  };
}

// Each run parks until the request has parked `parks` times; the wake of each park is
// closed by the test, or its patience runs out. A wrapper adds a header on the way in of
// every run: the answer carries the last run's one only. The connection then carries a
// plain request, sent before the answer came (pipelined) or after it.
TEST(Park, AnsweredByARerunAtWakeOrPatienceAndTheConnectionGoesOn) {
  struct Case {
    const char* name;
    int parks;
    std::chrono::milliseconds patience;
    bool closeWakes;
    bool pipelined;
  };
  const Case cases[] = {
      {"wake", 1, 10min, true, false},
      {"patience", 1, 20ms, false, false},
      {"parked again after an unrelated wake", 2, 10min, true, false},
      {"pipelined request behind the parked one", 1, 10min, true, true},
  };
  const std::string plain = "GET /plain HTTP/1.1\r\nHost: a\r\n\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::shared_ptr<Wake>> wakes;
    for (int i = 0; i < c.parks; ++i) wakes.push_back(std::make_shared<Wake>());
    std::atomic<int> runs{0};
    Fixture f([&](Request& r, ResponseWriter& w) {
      w.header().add("X-Run", "in");
      if (r.path() != "/poll") {
        (void)w.write("plain");
        return;
      }
      const int run = ++runs;
      EXPECT_EQ(r.resumed(), run > 1);
      if (run <= c.parks) {
        r.park(wakes[static_cast<std::size_t>(run - 1)], c.patience);
        return;
      }
      (void)w.write("run " + std::to_string(run));
    });
    Client cl(f.addr());
    ASSERT_TRUE(cl.send(c.pipelined ? kGet + plain : kGet));
    if (c.closeWakes) {
      for (int i = 0; i < c.parks; ++i) {
        ASSERT_TRUE(eventually([&] { return runs == i + 1 && parkedOn(f) == 1; }));
        wakes[static_cast<std::size_t>(i)]->close();
      }
    }
    auto a = cl.read();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
    EXPECT_EQ(a->body, "run " + std::to_string(c.parks + 1));
    EXPECT_EQ(a->headers.values("X-Run").size(), 1u);
    EXPECT_TRUE(a->keepAlive);
    if (!c.pipelined) {
      ASSERT_TRUE(cl.send(plain));
    }
    auto b = cl.read();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->body, "plain");
    EXPECT_EQ(runs, c.parks + 1);
    EXPECT_EQ(parkedOn(f), 0u);
    for (const auto& w : wakes) EXPECT_EQ(w->waiting(), 0u);
  }
}

// Parking after writing is a fault of the handler: what it wrote is its answer, whole,
// the connection goes on, and the fault is logged once, not per request.
TEST(Park, AHandlerThatWroteAndParkedIsAnsweredAsWritten) {
  testing::LogCapture logged;
  auto wake = std::make_shared<Wake>();
  Fixture f([&](Request& r, ResponseWriter& w) {
    (void)w.write("written");
    r.park(wake, 10min);
  });
  Client cl(f.addr());
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(cl.send(kGet));
    auto a = cl.read();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body, "written");
    EXPECT_TRUE(a->keepAlive);
  }
  EXPECT_EQ(parkedOn(f), 0u);
  EXPECT_EQ(wake->waiting(), 0u);
  const auto lines = logged.lines();
  EXPECT_LE(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("parked after writing") != std::string::npos; }),
            1);
}

// A wake that closes between the park and the engine taking it over still answers.
TEST(Park, AWakeClosedBeforeTheEngineTookTheParkingIsNotLost) {
  Fixture f([](Request& r, ResponseWriter& w) {
    if (!r.resumed()) {
      auto wake = std::make_shared<Wake>();
      r.park(wake, 10min);
      wake->close();
      return;
    }
    (void)w.write("resumed");
  });
  Client cl(f.addr());
  ASSERT_TRUE(cl.send(kGet));
  auto a = cl.read();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, "resumed");
}

// A parked request that ends before its wake (its client leaves, or it is ended through
// its stop source) closes its connection with no rerun, and leaves nothing registered.
TEST(Park, AnExchangeEndedWhileParkedClosesWithoutARerun) {
  for (const bool clientLeaves : {true, false}) {
    SCOPED_TRACE(clientLeaves ? "the client leaves" : "ended through the stop source");
    auto wake = std::make_shared<Wake>();
    std::atomic<int> runs{0};
    std::mutex mu;
    std::stop_source ender;
    Fixture f([&](Request& r, ResponseWriter& w) {
      {
        std::lock_guard lock(mu);
        ender = r.stopSource();
      }
      pollOn(wake, 10min, &runs)(r, w);
    });
    auto cl = std::make_unique<Client>(f.addr());
    ASSERT_TRUE(cl->send(kGet));
    ASSERT_TRUE(eventually([&] { return parkedOn(f) == 1 && wake->waiting() == 1; }));
    if (clientLeaves) {
      cl.reset();
    } else {
      std::lock_guard lock(mu);
      ender.request_stop();
    }
    ASSERT_TRUE(eventually([&] { return wake->waiting() == 0 && parkedOn(f) == 0; }));
    if (cl) {
      EXPECT_TRUE(cl->closedByServer(testing::kHangBound));
    }
    ASSERT_TRUE(eventually([&] { return f.server->stats().connections == 0; }));
    wake->close();
    EXPECT_EQ(runs, 1);
  }
}

// Parked connections are not handlers at work: a stop closes them at once, unanswered,
// as it closes idle ones.
TEST(Park, StopClosesParkedConnectionsAtOnce) {
  auto wake = std::make_shared<Wake>();
  auto f = std::make_unique<Fixture>(pollOn(wake, 10min));
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 100; ++i) {
    clients.push_back(std::make_unique<Client>(f->addr()));
    ASSERT_TRUE(clients.back()->send(kGet));
  }
  ASSERT_TRUE(eventually([&] { return parkedOn(*f) == 100; }));
  auto stopped = std::async(std::launch::async, [&] { f->server->stop(); });
  ASSERT_EQ(stopped.wait_for(testing::kHangBound), std::future_status::ready);
  for (auto& c : clients) EXPECT_EQ(c->readAll(testing::kHangBound), "");
  EXPECT_EQ(wake->waiting(), 0u);
  f.reset();
  wake->close();
}

// Thousands of waiting polls take no thread each; one close answers them all.
TEST(Park, ThousandsParkedHoldFewThreadsAndOneCloseAnswersThemAll) {
  constexpr std::size_t kParked = 2000;
  rlimit rl{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
  if (rl.rlim_cur < 3 * kParked) {
    rl.rlim_cur = std::min<rlim_t>(rl.rlim_max, 3 * kParked);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
  }
  if (rl.rlim_cur < 3 * kParked) GTEST_SKIP() << "the file limit is below " << 3 * kParked;
  auto wake = std::make_shared<Wake>();
  ServerOptions o;
  o.connectionsPerAddress = 2 * kParked;
  Fixture f(pollOn(wake, 10min), o);
  std::vector<std::unique_ptr<Client>> clients;
  for (std::size_t i = 0; i < kParked; ++i) {
    clients.push_back(std::make_unique<Client>(f.addr()));
    ASSERT_TRUE(clients.back()->send(kGet));
  }
  ASSERT_TRUE(eventually([&] { return parkedOn(f) == kParked; }));
  EXPECT_LT(testing::processThreads(), 64u);
  EXPECT_EQ(f.server->stats().activeHandlers, 0u);
  wake->close();
  for (auto& c : clients) {
    auto a = c->read(false, testing::kHangBound);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body, "resumed");
  }
  EXPECT_EQ(parkedOn(f), 0u);
}

}  // namespace
}  // namespace vimbrel::http
