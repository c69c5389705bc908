/*
 * Checks the filter that stands in front of the server's routes: which Host values it lets in,
 * which Origin values may change things, which body types it takes, and which headers it puts on
 * answers. The host and origin rules are tried as plain functions over tables, and requests are
 * also sent through a wrapped handler that records whether it was reached. A refused request must
 * get its status and sentence without the handler running. The server's own host name is state
 * kept outside the tests, so a test that depends on it sets it first.
 */
#include "server/front/shield.h"

#include <gtest/gtest.h>

#include "server/front/wrappers_testing.h"
#include "support/http_testing.h"

namespace vimbrel::server {
namespace {

using testing::RequestSpec;

// The shield around a route that answers "ok"; `reached` tells whether it ran.
struct Shielded {
  // Declared before the handler whose lambda writes to it. That lambda holds `this`, so a Shielded
  // must stay where it was made: a copy's handler would still set the flag of the first object.
  bool reached = false;
  http::Handler h = shield([this](http::Request&, http::ResponseWriter& w) {
    reached = true;
    (void)w.write("ok");
  });
  testing::Recorder run(const RequestSpec& spec) {
    // One Shielded serves many requests; without this reset, a request that got through would make
    // the next refused one look as if it had reached the handler.
    reached = false;
    return testing::run(h, spec);
  }
};

// `what` names the table row in the failure message. The checks are EXPECT, so one bad header does
// not hide the others or end the caller's loop.
void expectShieldHeaders(const testing::Recorder& rec, const std::string& what) {
  EXPECT_EQ(rec.sentHeader("X-Content-Type-Options"), "nosniff") << what;
  EXPECT_EQ(rec.sentHeader("Referrer-Policy"), "no-referrer") << what;
  EXPECT_EQ(rec.sentHeader("X-Frame-Options"), "DENY") << what;
  EXPECT_EQ(rec.sentHeader("Content-Security-Policy"), "frame-ancestors 'none'") << what;
}

// A refusal is plain text, the sentence and a newline, and carries the same four headers as an
// answer from the route.
void expectRefusal(const testing::Recorder& rec, int status, const std::string& sentence, const std::string& what) {
  EXPECT_EQ(rec.status(), status) << what;
  EXPECT_EQ(rec.body(), sentence + "\n") << what;
  EXPECT_EQ(rec.sentHeader("Content-Type"), "text/plain; charset=utf-8") << what;
  expectShieldHeaders(rec, what);
}

class HostNames : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so a test that changes the name does not affect the next
  // one here. Tests outside the fixture get no such reset.
  void SetUp() override { setOwnHostForTesting("mybox"); }
};

TEST_F(HostNames, AllowedAndRefused) {
  struct Case {
    std::string host;
    bool allowed;
  };
  // Case and a port are ignored, and a name may end in one dot: "LocalHost.:8686" counts as
  // localhost, but "localhost.." and the address "127.0.0.1." do not pass. The own name passes
  // bare or with one known suffix, matched whole: "mybox.lan" is allowed, "mybox.lan.lan" and
  // "evil.mybox.local" are not. Addresses must be written in full, so "127.1" is refused. The 10
  // KiB rows try very long input.
  std::vector<Case> cases = {
      {"localhost", true},
      {"LOCALHOST.", true},
      {"localhost:8686", true},
      {"LocalHost.:8686", true},
      {"127.0.0.1", true},
      {"127.0.0.1:8686", true},
      {"192.168.1.20:8686", true},
      {"[::1]:8686", true},
      {"[::1]", true},
      {"::1", true},
      {"[fe80::1%25eth0]:8686", true},
      {"[fe80::1%eth0]", true},
      {"[::ffff:10.0.0.1]:80", true},
      {"mybox", true},
      {"mybox.local", true},
      {"mybox.lan", true},
      {"mybox.home", true},
      {"mybox.home.arpa", true},
      {"mybox.localdomain", true},
      {"mybox.fritz.box", true},
      {"MYBOX", true},
      {"MYBOX.LOCAL", true},
      {"MyBox.Fritz.Box:8686", true},
      {"MYBOX.HOME.ARPA.", true},
      {"mybox.lan.", true},
      {"evil.example", false},
      {"mybox.evil", false},
      {"mybox.local.evil", false},
      {"evil.mybox.local", false},
      {"evilmybox", false},
      {"myboxx", false},
      {"mybo", false},
      {"mybox.lan.lan", false},
      {"mybox.arpa", false},
      {"mybox..", false},
      {"localhost..", false},
      {"localhost.localdomain", false},
      {"", false},
      {".", false},
      {":8686", false},
      {"[::1", false},
      {"[::1]x", false},
      {"[]:8686", false},
      {"127.1", false},
      {"0x7f.0.0.1", false},
      {"127.0.0.1.", false},
      {std::string(10 * 1024, 'a'), false},
      {"mybox" + std::string(10 * 1024, '.'), false},
      {"[" + std::string(10 * 1024, ':') + "]:1", false},
  };
  Shielded s;
  for (const auto& c : cases) {
    // Cut to 40 characters so that the 10 KiB hosts do not flood the failure output.
    std::string what = c.host.substr(0, 40);
    EXPECT_EQ(hostAllowed(c.host), c.allowed) << what;
    // The same host goes through the whole shield, which shows that its answer follows hostAllowed
    // and not just that the function is right.
    auto rec = s.run({.target = "/api/library", .headers = {{"Host", c.host}}});
    EXPECT_EQ(s.reached, c.allowed) << what;
    if (c.allowed) {
      EXPECT_EQ(rec.body(), "ok") << what;
      expectShieldHeaders(rec, what);
    } else {
      expectRefusal(rec, 403, "not available under this name", what);
    }
  }
}

TEST_F(HostNames, WithoutAnOwnNameOnlyAddressesAndLocalhostPass) {
  // Replaces the "mybox" from SetUp. With no name to put before the suffixes, neither a bare
  // suffix such as ".local" nor an empty Host may count as the server's own name.
  setOwnHostForTesting("");
  EXPECT_TRUE(hostAllowed("localhost"));
  EXPECT_TRUE(hostAllowed("10.1.2.3:8686"));
  EXPECT_FALSE(hostAllowed("mybox"));
  EXPECT_FALSE(hostAllowed(".local"));
  EXPECT_FALSE(hostAllowed("local"));
  EXPECT_FALSE(hostAllowed(""));
}

TEST(Shield, OriginRules) {
  struct Case {
    std::string origin;
    std::string host;
    bool same;
  };
  const std::string h = "127.0.0.1:8686";
  std::vector<Case> cases = {
      {"", h, true},
      {"null", h, true},
      {"http://127.0.0.1:8686", h, true},
      {"http://127.0.0.1:8686/", h, true},
      {"https://127.0.0.1:8686", h, true},
      {"HTTP://127.0.0.1:8686", h, true},
      {"http://MyBox.Local:8686", "mybox.local:8686", true},
      {"http://mybox.local:8686", "MYBOX.LOCAL:8686", true},
      {"http://[::1]:8686", "[::1]:8686", true},
      {"http://127.0.0.1", h, false},
      {"http://127.0.0.1:8687", h, false},
      {"http://evil.example", h, false},
      {"https://evil.example:8686", h, false},
      {"http://127.0.0.1.evil.example:8686", h, false},
      // Browsers write origins in their canonical form; what cannot be read as one does
      // not come from a page.
      {"http://127.0.0.1:8686.evil.example", h, true},
      {"http://evil.example@127.0.0.1:8686", h, true},
      {"http:127.0.0.1:8686", h, false},
      {"file://", h, true},
      {"file:///home/me/page.html", h, true},
      {"ftp://evil.example", h, true},
      {"chrome-extension://abcdef", h, true},
      {"http://[::1", h, true},
      {"http://127.0.0.1:86x6", h, true},
      {"http://exa mple", h, true},
      {"http://evil%zz", h, true},
      {"://127.0.0.1:8686", h, true},
      {"127.0.0.1:8686", h, true},
      {"//127.0.0.1:8686", h, true},
      {"NULL", h, true},
  };
  for (const auto& c : cases) EXPECT_EQ(sameSiteOrigin(c.origin, c.host), c.same) << c.origin << " / " << c.host;
}

TEST(Shield, OriginThroughTheShield) {
  setOwnHostForTesting("mybox");
  Shielded s;
  // Sent with every request built by `with`, so that the body type rule cannot refuse it and only
  // the Origin decides.
  const std::vector<std::pair<std::string, std::string>> json = {{"Content-Type", "application/json"}};
  auto with = [&](std::string method, std::string origin) {
    RequestSpec spec{.method = std::move(method), .target = "/api/list", .headers = json};
    spec.headers.emplace_back("Origin", std::move(origin));
    return spec;
  };
  for (const char* method : {"POST", "PUT", "DELETE", "PATCH"}) {
    auto other = s.run(with(method, "http://evil.example"));
    EXPECT_FALSE(s.reached) << method;
    expectRefusal(other, 403, "not available from another site", method);
    s.run(with(method, "null"));
    EXPECT_TRUE(s.reached) << method << " with Origin null";
    // No Host is given here, so this relies on the one RequestSpec sends by default agreeing with
    // this origin, port included.
    s.run(with(method, "http://127.0.0.1:8686"));
    EXPECT_TRUE(s.reached) << method << " from our page";
  }
  // Reading is not checked: a page elsewhere cannot read our answers anyway.
  for (const char* method : {"GET", "HEAD", "OPTIONS"}) {
    s.run(with(method, "http://evil.example"));
    EXPECT_TRUE(s.reached) << method;
  }
  // The Host comes first, then the Origin, then the body type.
  auto both =
      s.run({.method = "POST", .target = "/api/list", .headers = {{"Host", "evil.example"}, {"Origin", "http://x"}}});
  // This request breaks all three rules, as it also has no Content-Type; the sentence shows which
  // check answered.
  expectRefusal(both, 403, "not available under this name", "bad host and origin");
  auto crossText = s.run({.method = "POST",
                          .target = "/api/list",
                          .headers = {{"Origin", "http://evil.example"}, {"Content-Type", "text/plain"}}});
  // Checked by body type first, this would be a 415; the 403 shows that the Origin is looked at
  // before.
  expectRefusal(crossText, 403, "not available from another site", "cross-site text");
}

TEST(Shield, BodyTypeRules) {
  struct Case {
    std::string method;
    std::string target;
    // A separate mark is needed because an empty string is a case of its own: the header is sent,
    // but with no value.
    std::string type;  // "-" for none
    bool passes;
  };
  // Only the part before the semicolon counts, trimmed and in any case: " application/json
  // ;charset=UTF-8" passes, while "text/plain; charset=application/json" does not. It must match
  // whole, so "application/jsonx" fails. POST and PUT are held to this; the DELETE, GET, HEAD and
  // OPTIONS rows pass with other types or none. The restore route is exempt by its exact path, and
  // a trailing slash loses the exemption.
  const std::vector<Case> cases = {
      {"POST", "/api/list", "application/json", true},
      {"POST", "/api/list", "application/json; charset=utf-8", true},
      {"POST", "/api/list", "Application/JSON", true},
      {"POST", "/api/list", " application/json ;charset=UTF-8", true},
      {"POST", "/api/list", "text/plain", false},
      {"POST", "/api/list", "text/plain; charset=application/json", false},
      {"POST", "/api/list", "application/x-www-form-urlencoded", false},
      {"POST", "/api/list", "multipart/form-data; boundary=x", false},
      {"POST", "/api/list", "application/jsonx", false},
      {"POST", "/api/list", "application/json-patch+json", false},
      {"POST", "/api/list", "", false},
      {"POST", "/api/list", "-", false},
      {"PUT", "/api/list", "text/plain", false},
      {"DELETE", "/api/shares/abc", "-", true},
      {"DELETE", "/api/shares/abc", "text/plain", true},
      {"POST", "/api/backup/restore", "-", true},
      {"POST", "/api/backup/restore", "application/octet-stream", true},
      {"POST", "/api/backup/restore/", "application/octet-stream", false},
      {"POST", "/api/backup", "application/octet-stream", false},
      {"OPTIONS", "/api/list", "-", true},
      {"GET", "/api/list", "text/plain", true},
      {"HEAD", "/api/list", "-", true},
  };
  Shielded s;
  for (const auto& c : cases) {
    std::string what = c.method + " " + c.target + " " + c.type;
    // Each request has the same small body, so the rows differ only in method, path and type.
    RequestSpec spec{.method = c.method, .target = c.target, .body = "{}"};
    if (c.type != "-") spec.headers.emplace_back("Content-Type", c.type);
    auto rec = s.run(spec);
    EXPECT_EQ(s.reached, c.passes) << what;
    if (!c.passes) expectRefusal(rec, 415, "send JSON", what);
  }
}

// The trailer page is framed by our own page and must keep its referrer.
TEST(Shield, TrailerPageGetsOnlyNosniff) {
  setOwnHostForTesting("mybox");
  Shielded s;
  // The second host is one that is refused elsewhere; the headers must be the same for both, since
  // they depend on the path and not on the Host.
  for (const std::string host : {"127.0.0.1:8686", "evil.example"}) {
    auto rec = s.run({.target = "/trailer.html", .headers = {{"Host", host}}});
    EXPECT_EQ(rec.sentHeader("X-Content-Type-Options"), "nosniff") << host;
    // Asks whether the header is there at all, as a header sent with an empty value would also be
    // wrong.
    EXPECT_FALSE(rec.sent().has("Referrer-Policy")) << host;
    EXPECT_FALSE(rec.sent().has("X-Frame-Options")) << host;
    EXPECT_FALSE(rec.sent().has("Content-Security-Policy")) << host;
  }
  // The exception is for the exact path: with a slash added, framing is denied again.
  auto other = s.run({.target = "/trailer.html/"});
  EXPECT_EQ(other.sentHeader("X-Frame-Options"), "DENY");
  auto page = s.run({.target = "/index.html"});
  expectShieldHeaders(page, "index");
}

// The shield's headers replace what a handler further in might have set before, and
// stay when a handler answers an error of its own.
TEST(Shield, HeadersStayOnHandlersErrors) {
  // Here the error comes from the wrapped handler and not from the shield, so the request has
  // passed the checks and the headers must survive the handler's own answer.
  auto h = shield([](http::Request&, http::ResponseWriter& w) { http::writeError(w, 500, "cannot encode"); });
  auto rec = testing::run(h, {.target = "/api/library"});
  EXPECT_EQ(rec.status(), 500);
  expectShieldHeaders(rec, "handler error");
}

}  // namespace
}  // namespace vimbrel::server
