/*
 * Runs HomeListeners on real sockets in a pair of network namespaces, one for the server and one
 * for the client. A test hands serve() the port and the handler, then calls setLAN(true) from the
 * server's namespace, because the addresses are found and bound there. Requests go out from the
 * client's namespace, and the outcome is read from lanAddresses(), the captured log and what the
 * client can reach. Handlers run on other threads than the test, so promises and atomics carry the
 * signals between them.
 */
#include "server/lan/home_listeners.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "http/request.h"
#include "http/response.h"
#include "support/client.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/netns.h"

namespace vimbrel::server {
namespace {

constexpr int kPort = 8686;
using namespace std::chrono_literals;

http::Handler answersOK() {
  return [](http::Request&, http::ResponseWriter& w) {
    w.writeHeader(200);
    (void)w.write("ok");
  };
}

// The request must start inside the client's namespace to have a route to the server's addresses;
// the answer comes out through the captured optional. It stays empty when nothing answers.
std::optional<testing::Answer> getFrom(const testing::NetnsPair& ns, const std::string& address,
                                       const std::string& target = "/") {
  std::optional<testing::Answer> a;
  ns.inClient([&] { a = testing::request(address, "GET", target, "Host: " + address + "\r\n"); });
  return a;
}

// Tries the connection alone and sends no request, so the handler does not run. That lets a test
// probe a port while another request is being held.
bool connects(const testing::NetnsPair& ns, const std::string& address) {
  bool ok = false;
  ns.inClient([&] { ok = testing::Client(address).connected(); });
  return ok;
}

// Whether a UDP socket can take the port on every interface of the calling thread's
// namespace, that is, whether no responder holds it.
bool udpPortFree(int port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  // The zeroed sin_addr means every interface, and no address reuse is set, so the bind fails if
  // another UDP socket of the namespace holds the port, on one address or on all.
  const bool free = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return free;
}

TEST(HomeListenersOnTheNetwork, OnServesEachHomeAddressOffClosesThem) {
  VIMBREL_NETNS_OR_SKIP(ns, "10.77.2.1", "10.77.2.2");
  ASSERT_TRUE(ns->addServerAddress("192.168.77.1"));
  ASSERT_TRUE(ns->addServerAddress("203.0.113.50"));  // public: never served
  testing::LogCapture log;
  HomeListeners lan({});
  lan.serve(kPort, answersOK());
  // serve() only says what to serve and where; nothing is listed before setLAN(true).
  EXPECT_TRUE(lan.lanAddresses().empty());
  ns->inServer([&] {
    auto on = lan.setLAN(true);
    ASSERT_TRUE(on) << on.error().message();
  });
  const std::vector<std::string> both = {"http://10.77.2.1:8686", "http://192.168.77.1:8686"};
  EXPECT_EQ(lan.lanAddresses(), both);
  EXPECT_EQ(log.count("network access on: http://10.77.2.1:8686, http://192.168.77.1:8686"), 1u);
  for (const char* at : {"10.77.2.1:8686", "192.168.77.1:8686"}) {
    auto a = getFrom(*ns, at);
    ASSERT_TRUE(a) << at;
    EXPECT_EQ(a->body, "ok") << at;
  }
  EXPECT_FALSE(connects(*ns, "203.0.113.50:8686"));

  // Switching on again closes the first listeners (a kept-alive connection of theirs
  // included) before the second set opens; each address is listed once.
  std::unique_ptr<testing::Client> kept;
  // A socket stays in the namespace it was created in, so only the connecting has to happen
  // inside; the sends and reads below work from the test's own thread.
  ns->inClient([&] { kept = std::make_unique<testing::Client>("10.77.2.1:8686"); });
  ASSERT_TRUE(kept->connected());
  ASSERT_TRUE(kept->send("GET / HTTP/1.1\r\nHost: 10.77.2.1:8686\r\n\r\n"));
  // Reading the answer leaves the connection idle, so the close seen further down comes from the
  // switch and not from the end of a request.
  ASSERT_TRUE(kept->read());
  ns->inServer([&] { ASSERT_TRUE(lan.setLAN(true)); });
  EXPECT_TRUE(kept->closedByServer(60s));
  EXPECT_EQ(lan.lanAddresses(), both);
  EXPECT_TRUE(getFrom(*ns, "10.77.2.1:8686"));

  // Needs no inServer: the listeners to close are already open sockets, and no address has to be
  // looked up.
  ASSERT_TRUE(lan.setLAN(false));
  EXPECT_TRUE(lan.lanAddresses().empty());
  EXPECT_FALSE(connects(*ns, "10.77.2.1:8686"));
  EXPECT_FALSE(connects(*ns, "192.168.77.1:8686"));
  bool udpFree = false;
  ns->inServer([&] { udpFree = udpPortFree(kPort); });
  EXPECT_TRUE(udpFree) << "the responder still holds the port";
}

TEST(HomeListenersOnTheNetwork, ARunningRequestFinishesWithinTheGraceWhileNewOnesAreRefused) {
  VIMBREL_NETNS_OR_SKIP(ns, "10.77.3.1", "10.77.3.2");
  // started fires inside the handler and release lets it end, which fixes the order of events
  // without sleeps. A promise can be set only once, so the handler must run once; connects() sends
  // no request and does not trigger it.
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The grace has to outlast the steps up to release. If it ran out first, the request would be
  // cancelled, the handler would return without writing, and the check for "finished" would fail.
  HomeListeners lan({.grace = testing::kHangBound});
  lan.serve(kPort, [&](http::Request& r, http::ResponseWriter& w) {
    started.set_value();
    // Like a stream, it gives up as soon as the server asks it to stop.
    testing::eventually([&] { return r.cancelled() || released.wait_for(0s) == std::future_status::ready; });
    if (r.cancelled()) return;
    w.writeHeader(200);
    (void)w.write("finished");
  });
  ns->inServer([&] { ASSERT_TRUE(lan.setLAN(true)); });

  std::optional<testing::Answer> slow;
  // The request and the switch-off both block, so each gets its own thread and the test's thread
  // can look at the state in between.
  std::thread asker([&] { slow = getFrom(*ns, "10.77.3.1:8686", "/slow"); });
  started.get_future().wait();
  std::thread off([&] { ASSERT_TRUE(lan.setLAN(false)); });
  // The switch-off thread closes the listener at some moment after it starts, so the refusal is
  // polled for. release is set only afterwards, which proves that new connections are refused
  // while /slow is still running.
  EXPECT_TRUE(testing::eventually([&] { return !connects(*ns, "10.77.3.1:8686"); }));
  EXPECT_TRUE(lan.lanAddresses().empty());
  release.set_value();
  off.join();
  asker.join();
  ASSERT_TRUE(slow);
  EXPECT_EQ(slow->status, 200);
  EXPECT_EQ(slow->body, "finished");
}

TEST(HomeListenersOnTheNetwork, ARequestPastTheGraceIsStoppedAndTheSwitchReturns) {
  VIMBREL_NETNS_OR_SKIP(ns, "10.77.4.1", "10.77.4.2");
  std::promise<void> started;
  std::atomic<bool> askedToStop{false};
  // The handler does not end by itself, so setLAN(false) can return soon only if the request is
  // cancelled once these 50ms are over.
  HomeListeners lan({.grace = 50ms});
  lan.serve(kPort, [&](http::Request& r, http::ResponseWriter&) {
    started.set_value();
    // Ends only when the server asks it to (or when the test hangs).
    testing::eventually([&] { return r.cancelled(); });
    askedToStop = r.cancelled();
  });
  ns->inServer([&] { ASSERT_TRUE(lan.setLAN(true)); });
  std::unique_ptr<testing::Client> c;
  ns->inClient([&] { c = std::make_unique<testing::Client>("10.77.4.1:8686"); });
  ASSERT_TRUE(c->send("GET /never HTTP/1.1\r\nHost: 10.77.4.1:8686\r\n\r\n"));
  started.get_future().wait();
  ASSERT_TRUE(lan.setLAN(false));
  // Read straight after setLAN(false) with no wait, so the switch has to return after the handler
  // has ended, not merely after asking it to stop.
  EXPECT_TRUE(askedToStop);
  EXPECT_TRUE(c->closedByServer(60s));
}

TEST(HomeListenersOnTheNetwork, ATakenPortOnOneAddressIsLoggedAndTheOthersServe) {
  VIMBREL_NETNS_OR_SKIP(ns, "10.77.5.1", "10.77.5.2");
  ASSERT_TRUE(ns->addServerAddress("192.168.78.1"));
  testing::LogCapture log;
  HomeListeners lan({});
  lan.serve(kPort, answersOK());
  std::optional<http::Listener> squatter;
  ns->inServer([&] {
    auto taken = http::Listener::bind("192.168.78.1:8686");
    ASSERT_TRUE(taken);
    squatter.emplace(std::move(*taken));
    // One address that cannot be bound is no error for the whole switch; it succeeds with the
    // address that did open.
    ASSERT_TRUE(lan.setLAN(true));
  });
  EXPECT_EQ(lan.lanAddresses(), std::vector<std::string>{"http://10.77.5.1:8686"});
  EXPECT_EQ(log.countFrom("network access on 192.168.78.1: "), 1u);
  for (const auto& line : log.lines()) {
    if (line.starts_with("network access on 192.168.78.1: ")) {
      EXPECT_NE(line.find("in use"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(log.count("network access on: http://10.77.5.1:8686"), 1u);
  auto a = getFrom(*ns, "10.77.5.1:8686");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, "ok");
}

TEST(HomeListenersOnTheNetwork, AResponderThatCannotOpenLeavesTheListeners) {
  VIMBREL_NETNS_OR_SKIP(ns, "10.77.6.1", "10.77.6.2");
  testing::LogCapture log;
  HomeListeners lan({});
  lan.serve(kPort, answersOK());
  int udp = -1;
  ns->inServer([&] {
    udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kPort);
    // TCP and UDP ports are separate, so this blocks the responder alone and leaves 8686 open to
    // the listeners.
    ASSERT_EQ(::bind(udp, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    ASSERT_TRUE(lan.setLAN(true));
  });
  EXPECT_EQ(log.countFrom("discovery: "), 1u);
  // The summary line is left out when the responder fails, although the address is served and
  // listed.
  EXPECT_EQ(log.countFrom("network access on: "), 0u);
  EXPECT_EQ(lan.lanAddresses(), std::vector<std::string>{"http://10.77.6.1:8686"});
  EXPECT_TRUE(getFrom(*ns, "10.77.6.1:8686"));
  ::close(udp);
}

TEST(HomeListenersOnTheNetwork, NoHomeAddressOpensNothing) {
  VIMBREL_NETNS_OR_SKIP(ns, "203.0.113.1", "203.0.113.2");
  HomeListeners lan({});
  lan.serve(kPort, answersOK());
  Result<void> on;
  bool udpFree = false;
  ns->inServer([&] {
    on = lan.setLAN(true);
    // Looked at right after the refusal and in the same namespace, so a responder left open by the
    // failed switch would show.
    udpFree = udpPortFree(kPort);
  });
  ASSERT_FALSE(on);
  EXPECT_EQ(on.error().message(), "no home-network address found on this computer");
  EXPECT_TRUE(lan.lanAddresses().empty());
  EXPECT_TRUE(udpFree);
  EXPECT_FALSE(connects(*ns, "203.0.113.1:8686"));
}

}  // namespace
}  // namespace vimbrel::server
