/*
 * Puts handlers behind the guard and checks which requests get through, which the guard answers
 * itself, and what the handler learns about the caller. Most tests build a server in a fresh
 * directory, add a device straight to its store to get a token, and run a hand-made request into a
 * recorder. The handler notes what it saw in a struct that the test reads afterwards. The network
 * tests send requests over sockets between two namespaces, so the caller's address is not
 * loopback. The last test deletes devices through the server's own handler, with no guard in
 * front.
 */
#include "server/front/guard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "devices/store.h"
#include "devices/throttle.h"
#include "http/router.h"
#include "http/server.h"
#include "server/front/marks.h"
#include "server/server.h"
#include "support/fake_clock.h"
#include "support/client.h"
#include "support/http_testing.h"
#include "support/make_server.h"
#include "support/netns.h"
#include "support/temp_dir.h"

namespace vimbrel::server {
namespace {

using testing::RequestSpec;

constexpr const char* kHome = "192.168.1.20:50000";
constexpr const char* kPublic = "203.0.113.9:50000";

// A server whose configuration has the "pairing" setting as given.
std::unique_ptr<Server> serverWith(const testing::TempDir& dir, bool pairing) {
  // Settings other than pairing keep their defaults, so a test's outcome turns on this one flag.
  Config cfg;
  cfg.Pairing = pairing;
  auto s = testing::makeServer(dir.path(), cfg);
  // A gtest ASSERT needs a function returning void, so a failed start ends the whole run here
  // instead of handing back null.
  if (!s) std::abort();
  return s;
}

// What reached the handler behind the guard.
struct Seen {
  bool reached = false;
  bool outside = false;
  // Points at a mark belonging to the request, so after the run tests compare it with null and
  // read the fields from the copy below.
  const devices::PairedDevice* guest = nullptr;
  devices::PairedDevice guestCopy;
};

// The handler holds a reference to `seen`, which must therefore outlive it. Tests that loop
// declare a new one each round, so `reached` cannot stay true from an earlier request.
http::Handler recording(Seen& seen) {
  return [&seen](http::Request& r, http::ResponseWriter& w) {
    seen.reached = true;
    seen.outside = cameFromOutside(r);
    seen.guest = r.markAs<devices::PairedDevice>(guestKey);
    // The copy is taken while the request still exists; without a guest mark it keeps its default
    // fields.
    if (seen.guest) seen.guestCopy = *seen.guest;
    w.writeHeader(200);
    (void)w.write("ok");
  };
}

// The remote address is what the guard judges a caller by on the default listener; no connection
// is made, so any text will do, even one that does not parse.
RequestSpec from(const char* remote, std::string target, std::string method = "GET") {
  return RequestSpec{.method = std::move(method), .target = std::move(target), .remoteAddr = remote};
}

// The exact body matters as much as the status: a guest's refusal and a wrong pairing code are 403
// as well, but with other text.
void expectPairRefusal(const testing::Recorder& rec, const std::string& what) {
  EXPECT_EQ(rec.status(), 403) << what;
  EXPECT_EQ(rec.body(), R"({"pair":true})") << what;
  EXPECT_EQ(rec.sentHeader("Content-Type"), "application/json") << what;
  // Nothing else: the guard answers before the shield adds its headers.
  EXPECT_EQ(rec.sent().fields().size(), 1u) << what;
}

// Near misses on the free side: "/apix" has no slash after "api", and "/API/library" differs in
// case, so neither counts as lying under "/api/".
const char* const kFreePaths[] = {"/",          "/index.html",   "/fonts/x.woff2", "/api/pair", "/api/pair/ticket",
                                  "/api/addresses", "/api/identity", "/api/prove",  "/apix",     "/API/library"};
// Near misses on the guarded side: "/api/pair" is free, but one more slash, one more letter or a
// further segment makes it guarded again.
const char* const kGuardedPaths[] = {"/api/library", "/api/config", "/api/pair/", "/api/pairs", "/api/addresses/x",
                                     "/api/media/1/stream", "/api/"};

TEST(Guard, FreePathsAreExact) {
  for (const char* p : kFreePaths) EXPECT_TRUE(freePath(p)) << p;
  for (const char* p : kGuardedPaths) EXPECT_FALSE(freePath(p)) << p;
}

TEST(Guard, HomeCallerWithPairingOffPassesWithoutMarks) {
  testing::TempDir dir;
  auto s = serverWith(dir, false);
  Seen seen;
  auto h = s->guard(recording(seen));
  auto rec = testing::run(h, from(kHome, "/api/library"));
  EXPECT_EQ(rec.status(), 200);
  EXPECT_TRUE(seen.reached);
  EXPECT_FALSE(seen.outside);
  EXPECT_EQ(seen.guest, nullptr);
}

TEST(Guard, OutsideCallerNeedsADeviceOnEveryGuardedPath) {
  testing::TempDir dir;
  auto s = serverWith(dir, false);
  // On the remote listener the address earns nothing: a home address and even loopback are treated
  // as outside, though pairing is off.
  for (const char* remote : {kHome, kPublic, "127.0.0.1:4000"}) {
    for (const char* p : kGuardedPaths) {
      Seen seen;
      auto rec = testing::run(s->guard(recording(seen), Listener::remote), from(remote, p));
      expectPairRefusal(rec, std::string(remote) + p);
      EXPECT_FALSE(seen.reached);
    }
    for (const char* p : kFreePaths) {
      Seen seen;
      auto rec = testing::run(s->guard(recording(seen), Listener::remote), from(remote, p));
      EXPECT_EQ(rec.status(), 200) << p;
      // A free path passes without a device, but the handler must still be told that the caller is
      // outside.
      EXPECT_TRUE(seen.outside) << p;
    }
  }
}

TEST(Guard, WhoIsRefusedWithoutADevice) {
  // With the default listener the outcome depends on three things: the pairing setting, the kind
  // of address and the path. For example, home with pairing off passes to "/api/library", home
  // with pairing on is refused there, and a public address is refused under either setting shown
  // as false.
  struct Case {
    bool pairing;
    const char* remote;
    const char* path;
    bool refused;
  } cases[] = {
      {false, kHome, "/api/library", false},       {true, kHome, "/api/library", true},
      {true, kHome, "/api/pair", false},            {true, kHome, "/index.html", false},
      {false, kPublic, "/api/library", true},       {false, kPublic, "/api/addresses", false},
      {false, "[fd00::7]:5000", "/api/library", false}, {false, "[2001:db8::7]:5000", "/api/library", true},
      {false, "100.64.1.1:5000", "/api/library", false},  // shared address space counts as home
      {true, "127.0.0.1:4000", "/api/library", false},   // loopback: never refused
      {true, "[::1]:4000", "/api/config", false},
      {false, "garbage", "/api/library", true},  // an address that does not parse is no address
      {false, "", "/api/library", true},
  };
  for (const auto& c : cases) {
    // Each case gets its own directory and server, so no stored state carries over from the case
    // before.
    testing::TempDir dir;
    auto s = serverWith(dir, c.pairing);
    Seen seen;
    auto rec = testing::run(s->guard(recording(seen)), from(c.remote, c.path));
    const std::string what = std::string(c.remote) + " " + c.path + (c.pairing ? " pairing" : "");
    if (c.refused) {
      expectPairRefusal(rec, what);
    } else {
      EXPECT_EQ(rec.status(), 200) << what;
    }
  }
}

TEST(Guard, UnknownForgedAndOversizedTokensCountAsNone) {
  testing::TempDir dir;
  auto s = serverWith(dir, true);
  const std::string good = s->devices().addDevice(devices::PairedDevice{.name = "Phone"});
  std::string forged = good;
  // Swaps the last character for one that is sure to differ: a final '0' becomes '1', anything
  // else becomes '0'. The length stays right, so the token can fail only on its value.
  forged.back() = forged.back() == '0' ? '1' : '0';
  // Too short, a true prefix, a wrong last character, far too long, bytes that are not UTF-8, and
  // a real token with one character added. A comparison by prefix would let the second or the last
  // one through.
  const std::string tokens[] = {"x", good.substr(0, 20), forged, std::string(100000, 'a'), "\xff\xfe", good + "0"};
  for (const auto& t : tokens) {
    Seen seen;
    RequestSpec spec = from(kHome, "/api/library");
    spec.headers = {{"X-Vimbrel-Device", t}};
    // The message gives the token's size and not its text, which may be 100,000 characters long or
    // not printable.
    expectPairRefusal(testing::run(s->guard(recording(seen)), spec), "token of " + std::to_string(t.size()));
  }
  // And with pairing off, an unknown token from home passes as if there were none.
  testing::TempDir dir2;
  auto open = serverWith(dir2, false);
  Seen seen;
  RequestSpec spec = from(kHome, "/api/library");
  // The forged token goes in the cookie this time. This second server has its own empty directory,
  // so it knows no device at all.
  spec.headers = {{"Cookie", "vimbrel_device=" + forged}};
  EXPECT_EQ(testing::run(open->guard(recording(seen)), spec).status(), 200);
  EXPECT_EQ(seen.guest, nullptr);
}

TEST(Guard, APairedDeviceIsRecognisedByCookieHeaderAndQuery) {
  testing::TempDir dir;
  auto s = serverWith(dir, true);
  const std::string token = s->devices().addDevice(devices::PairedDevice{.name = "Phone"});
  // The first request carries another cookie and then an empty `vimbrel_device` before the real
  // one, so the search must go on past an empty value. The other two come from a public address.
  const RequestSpec specs[] = {
      {.target = "/api/library", .headers = {{"Cookie", "other=1; vimbrel_device=; vimbrel_device=" + token}},
       .remoteAddr = kHome},
      {.target = "/api/library", .headers = {{"X-Vimbrel-Device", token}}, .remoteAddr = kPublic},
      {.target = "/api/library?auth=" + token, .remoteAddr = kPublic},
  };
  for (const auto& spec : specs) {
    Seen seen;
    // The remote listener makes a device necessary for all three, including the one with a home
    // address, so a 200 proves that the token was found.
    auto rec = testing::run(s->guard(recording(seen), Listener::remote), spec);
    EXPECT_EQ(rec.status(), 200) << spec.target;
    EXPECT_TRUE(seen.reached);
    EXPECT_EQ(seen.guest, nullptr) << "a device that is not a guest carries no mark";
  }
}

TEST(Guard, GuestsGetNoProfilesAndNoRescan) {
  testing::TempDir dir;
  auto s = serverWith(dir, false);
  // With pairing off a home caller needs no token, yet one that names a guest is still looked up
  // and its limits apply. Otherwise this guest would pass as an ordinary home caller.
  const std::string token = s->devices().addDevice(devices::PairedDevice{.name = "Gran", .guest = true});
  auto ask = [&](const char* method, const char* path, Seen& seen) {
    RequestSpec spec = from(kHome, path, method);
    spec.headers = {{"X-Vimbrel-Device", token}};
    return testing::run(s->guard(recording(seen)), spec);
  };
  {
    Seen seen;
    auto rec = ask("GET", "/api/profiles", seen);
    EXPECT_EQ(rec.status(), 200);
    // The guard writes this empty list itself, so a guest's page gets a well-formed answer while
    // the handler with the real profiles is not reached.
    EXPECT_EQ(rec.body(), "{\"current\":\"\",\"profiles\":[]}\n");
    EXPECT_FALSE(seen.reached);
  }
  // Only the plain GET of the list has the empty answer. HEAD and POST on the same path are
  // refused, as is GET on anything below it.
  for (auto [method, path] : {std::pair{"POST", "/api/profiles/select"}, {"GET", "/api/profiles/x"},
                              {"POST", "/api/rescan"}, {"HEAD", "/api/profiles"}, {"POST", "/api/profiles"}}) {
    Seen seen;
    auto rec = ask(method, path, seen);
    EXPECT_EQ(rec.status(), 403) << method << " " << path;
    EXPECT_EQ(rec.body(), "not available to a guest\n");
    EXPECT_EQ(rec.sentHeader("X-Content-Type-Options"), "nosniff");
    EXPECT_FALSE(seen.reached);
  }
  Seen seen;
  EXPECT_EQ(ask("GET", "/api/library", seen).status(), 200);
  // The copy holds real data only if a mark was found, so the test stops here when there is none.
  ASSERT_NE(seen.guest, nullptr);
  EXPECT_EQ(seen.guestCopy.name, "Gran");
  // The id in the mark is the short form of the id derived from the token, not the token itself.
  EXPECT_EQ(seen.guestCopy.id, devices::shortID(devices::deviceID(token)));
}

// Only a guest with a limit is answered through the slowed writer: every other answer
// keeps the plain one, and with it sendfile for files.
TEST(Guard, OnlyALimitedGuestIsAnsweredThroughTheSlowedWriter) {
  testing::TempDir dir;
  auto s = serverWith(dir, false);
  const struct {
    devices::PairedDevice device;
    bool slowed;
  } cases[] = {
      {{.name = "Phone"}, false},
      {{.name = "Gran", .guest = true}, false},
      {{.name = "Kim", .guest = true, .kbps = 1}, true},
      {{.name = "Lee", .guest = true, .kbps = 20000}, true},
  };
  for (const auto& c : cases) {
    // The devices pile up in one store over the loop, but each request sends the token of its own
    // case.
    const std::string token = s->devices().addDevice(c.device);
    bool slowed = false;
    auto h = s->guard([&slowed](http::Request&, http::ResponseWriter& w) {
      // The cast looks at the writer exactly as the guard hands it over, so it would miss a slowed
      // writer wrapped inside another one.
      slowed = dynamic_cast<devices::SlowWriter*>(&w) != nullptr;
      // A 204 has no body, so even the limit of 1 does not make the test wait.
      w.writeHeader(204);
    });
    RequestSpec spec = from(kHome, "/api/media/x/file");
    spec.headers = {{"X-Vimbrel-Device", token}};
    EXPECT_EQ(testing::run(h, spec).status(), 204) << c.device.name;
    EXPECT_EQ(slowed, c.slowed) << c.device.name;
  }
}

TEST(Guard, ADeviceGoneIdleForHalfAYearIsForgotten) {
  testing::TempDir dir;
  std::int64_t now = 1'800'000'000;
  // The clock follows `now`, so raising that variable later moves the server's time. Both are
  // declared before the server, which holds a pointer to the clock, and so outlive it.
  testing::SecondsClock<std::int64_t> clock{now};
  Config cfg;
  cfg.Pairing = true;
  auto made = testing::makeServer(dir.path(), cfg, ServerParts{.clock = &clock});
  ASSERT_TRUE(made);
  auto& s = *made;
  const std::string token = s.devices().addDevice(devices::PairedDevice{.name = "Old"});
  // 181 days are 15,638,400 seconds, just past half a year, with no request from the device in
  // between.
  now += 181LL * 86400;
  Seen seen;
  RequestSpec spec = from(kHome, "/api/library");
  spec.headers = {{"X-Vimbrel-Device", token}};
  expectPairRefusal(testing::run(s.guard(recording(seen)), spec), "expired device");
  // The refused request also drops the device from the store. Pending writes are waited for before
  // the list is read.
  s.devices().waitForWrites();
  EXPECT_TRUE(s.devices().snapshot().empty());
}

// Spellings of a guarded path that must not slip past the guard to its handler.
TEST(Guard, NoSpellingOfAGuardedPathLooksFree) {
  testing::TempDir dir;
  auto s = serverWith(dir, true);
  // The lambda below holds a share of the router, so it lives as long as the wrapped handler does.
  auto router = std::make_shared<http::Router>();
  ASSERT_TRUE(router->handle("GET /api/library", [](http::Request&, http::ResponseWriter& w) {
    w.writeHeader(200);
    (void)w.write("library");
  }));
  // Catches whatever the exact route does not match, so a spelling the guard lets through ends in
  // a 404 and not in an unrelated answer.
  ASSERT_TRUE(router->handle("/", [](http::Request&, http::ResponseWriter& w) { http::writeNotFound(w); }));
  auto h = s->guard([router](http::Request& r, http::ResponseWriter& w) { router->serve(r, w); });
  // %61 is "a" and %6C is "l", so two of these decode to the guarded path. The one with a query
  // names a free path after the question mark, which must not count.
  for (const char* target : {"/api/library", "//api/library", "/api/./library", "/%61pi/library", "/api/library/",
                             "/API/library", "/Api/Library", "/x/../api/library", "/api/%6Cibrary", "/api//library",
                             "/api/library?x=/api/pair", "/./api/library"}) {
    auto rec = testing::run(h, from(kHome, target));
    EXPECT_NE(rec.body(), "library") << target;
    // Either answer is fine: 403 when the guard sees a guarded path, 404 when it lets the spelling
    // pass and the router has no such route.
    EXPECT_TRUE(rec.status() == 403 || rec.status() == 404) << target;
  }
}

// ---- Through real sockets, from a caller that is not on the loopback ----

using testing::serveInside;
using Served = testing::ServedInside;

std::optional<testing::Answer> callFrom(const testing::NetnsPair& ns, const std::string& address,
                                        const std::string& method, const std::string& target,
                                        const std::string& extra = "", const std::string& body = "") {
  // Filled from inside the client's namespace and handed out through the capture; it stays empty
  // when the request fails, which callers check first.
  std::optional<testing::Answer> a;
  ns.inClient([&] { a = testing::request(address, method, target, extra, body); });
  return a;
}

TEST(GuardOnTheNetwork, PairThenUseTheTokenThreeWays) {
  // A private range, so this caller counts as home and is refused below because pairing is on. The
  // test is skipped where the namespaces are not available.
  VIMBREL_NETNS_OR_SKIP(ns, "10.213.7.1", "10.213.7.2");
  testing::TempDir dir;
  auto s = serverWith(dir, true);
  auto served = serveInside(*ns, s->guard(s->handler()));
  ASSERT_TRUE(served.server);
  const std::string host = "Host: " + served.address + "\r\n";

  auto refused = callFrom(*ns, served.address, "POST", "/api/metric", host + "Content-Type: application/json\r\n",
                          R"({"client":"web","kind":"play","mode":"direct","ms":5})");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(refused->body, R"({"pair":true})");

  // Read straight from the store, in place of a person reading it off the screen.
  const std::string code = s->devices().pairCode();
  auto paired = callFrom(*ns, served.address, "POST", "/api/pair", host + "Content-Type: application/json\r\n",
                         R"({"code":")" + code + R"(","name":"Phone"})");
  ASSERT_TRUE(paired);
  ASSERT_EQ(paired->status, 200) << paired->body;
  const std::string cookie(paired->headers.get("Set-Cookie"));
  ASSERT_TRUE(cookie.starts_with("vimbrel_device=")) << cookie;
  // "vimbrel_device=" is 15 characters long and the token after it 48; cookie attributes may
  // follow.
  const std::string token = cookie.substr(15, 48);
  EXPECT_NE(paired->body.find(token), std::string::npos);

  const std::string metric = R"({"client":"web","kind":"play","mode":"direct","ms":5})";
  const std::string json = "Content-Type: application/json\r\n";
  // The same token as cookie, header and query value. The request is the one refused above, so the
  // token alone makes the difference.
  for (const auto& [target, extra] : std::vector<std::pair<std::string, std::string>>{
           {"/api/metric", host + json + "Cookie: vimbrel_device=" + token + "\r\n"},
           {"/api/metric", host + json + "X-Vimbrel-Device: " + token + "\r\n"},
           {"/api/metric?auth=" + token, host + json}}) {
    auto a = callFrom(*ns, served.address, "POST", target, extra, metric);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 204) << extra;
  }
  // The same code pairs one device only.
  auto again = callFrom(*ns, served.address, "POST", "/api/pair", host + json, R"({"code":")" + code + R"("})");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 403);
  // "/api/pair" is a free path, so this 403 comes from the pairing handler; its text tells it from
  // the guard's refusal.
  EXPECT_EQ(again->body, "That is not the code shown in Vimbrel Settings on the computer.\n");
  served.server->stop();
}

TEST(GuardOnTheNetwork, SpellingsOnTheWireAreRefusedToAnUnpairedCaller) {
  // These addresses are public ones to the guard, so the caller is refused without a device
  // although pairing is off.
  VIMBREL_NETNS_OR_SKIP(ns, "203.0.113.1", "203.0.113.2");
  testing::TempDir dir;
  auto s = serverWith(dir, false);
  auto served = serveInside(*ns, s->guard(s->handler()));
  ASSERT_TRUE(served.server);
  const std::string host = "Host: " + served.address + "\r\n";
  // Stricter than the router test: here each spelling must be stopped by the guard itself, and a
  // 404 would fail.
  for (const char* target : {"/api/config", "//api/config", "/api/./config", "/%61pi/config", "/api/config/",
                             "/api/%63onfig", "/x/../api/config"}) {
    auto a = callFrom(*ns, served.address, "GET", target, host);
    ASSERT_TRUE(a) << target;
    EXPECT_EQ(a->status, 403) << target;
    EXPECT_EQ(a->body, R"({"pair":true})") << target;
  }
  // Mixed case is another path: it is free, and the page files do not have it.
  auto mixed = callFrom(*ns, served.address, "GET", "/API/config", host);
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->status, 404);
  // The pages load for anybody.
  auto page = callFrom(*ns, served.address, "GET", "/", host);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  served.server->stop();
}

TEST(GuardOnTheNetwork, AGuestIsHeldToItsSpeedLimit) {
  VIMBREL_NETNS_OR_SKIP(ns, "10.213.8.1", "10.213.8.2");
  testing::TempDir dir;
  auto s = serverWith(dir, false);
  const std::string token =
      s->devices().addDevice(devices::PairedDevice{.name = "Gran", .guest = true, .kbps = 2000});
  constexpr std::size_t kBytes = 500'000;  // 2 s at 250,000 bytes a second
  // "/big" is a free path, so this also shows that the limit follows the guest and not the kind of
  // path.
  auto served = serveInside(*ns, s->guard([](http::Request&, http::ResponseWriter& w) {
    w.header().set("Content-Type", "application/octet-stream");
    std::string chunk(100'000, 'v');
    for (std::size_t sent = 0; sent < kBytes; sent += chunk.size()) {
      // Five chunks make up the body; a failed write ends the loop early, and the size check below
      // then fails.
      if (!w.write(chunk)) return;
    }
  }));
  ASSERT_TRUE(served.server);
  const auto start = std::chrono::steady_clock::now();
  auto a = callFrom(*ns, served.address, "GET", "/big",
                    "Host: " + served.address + "\r\nX-Vimbrel-Device: " + token + "\r\n");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body.size(), kBytes);
  const double rate = kBytes / seconds;
  // 15 percent is 37,500 bytes a second, so the transfer may take from about 1.74 to 2.35 seconds,
  // connecting included.
  EXPECT_NEAR(rate, 250'000.0, 250'000.0 * 0.15) << seconds << " s";
  served.server->stop();
}

}  // namespace
}  // namespace vimbrel::server

namespace vimbrel::server {
namespace {

TEST(ForgetDevice, ByItsShortIdOnly) {
  testing::TempDir dir;
  auto s = serverWith(dir, false);
  const std::string token = s->devices().addDevice(devices::PairedDevice{.name = "Phone"});
  const std::string id = devices::deviceID(token);
  auto h = s->handler();
  // Requests go to the server's handler directly and carry a loopback Host.
  auto del = [&](const std::string& which) {
    return testing::run(h, RequestSpec{.method = "DELETE", .target = "/api/devices/" + which,
                                       .headers = {{"Host", "127.0.0.1:8686"}}});
  };
  auto full = del(id);  // the whole 16-character id is not a short id
  EXPECT_EQ(full.status(), 404);
  EXPECT_EQ(full.body(), "no device \"" + id + "\"\n");
  // %22 decodes to a quote, which comes back escaped in the message, so an id cannot break out of
  // its quotes there.
  EXPECT_EQ(del("zz%22zz").body(), "no device \"zz\\\"zz\"\n");
  EXPECT_EQ(del(devices::shortID(id)).status(), 204);
  s->devices().waitForWrites();
  EXPECT_TRUE(s->devices().snapshot().empty());
  // Deleting the same device again finds nothing, so a repeat is a 404 and not a second success.
  EXPECT_EQ(del(devices::shortID(id)).status(), 404);
}

}  // namespace
}  // namespace vimbrel::server
