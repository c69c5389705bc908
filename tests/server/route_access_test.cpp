// Every built route against three strangers, through the real chain: an unpaired caller
// at home while "pairing" is on, a caller through remote access without a device, and a
// page of another site. docs/SECURITY.md lists the same routes; the last test holds the
// two together.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "server/front/guard.h"
#include "server/routes.h"
#include "server/server.h"
#include "support/http_testing.h"
#include "support/make_server.h"
#include "support/temp_dir.h"

namespace vimbrel::server {
namespace {

using testing::RequestSpec;

constexpr std::string_view kPairRefusal = R"({"pair":true})";

std::string methodOf(const Route& r) {
  auto sp = r.pattern.find(' ');
  return sp == std::string_view::npos ? "GET" : std::string(r.pattern.substr(0, sp));
}

// A path that the route's pattern takes, its wildcards filled in.
std::string samplePath(const Route& r) {
  std::string path(r.pattern.substr(r.pattern.find('/')));
  path = std::regex_replace(path, std::regex(R"(\{[a-z]+\.\.\.\})"), "x/y");
  path = std::regex_replace(path, std::regex(R"(\{[a-z]+\})"), "abcd1234");
  return path;
}

bool freeRoute(const Route& r) { return freePath(samplePath(r)); }
bool owner(const Route& r) { return r.wrap == Wrap::owner || r.wrap == Wrap::upload; }

RequestSpec ask(const Route& r, const char* remote) {
  RequestSpec spec{.method = methodOf(r), .target = samplePath(r), .remoteAddr = remote};
  spec.headers = {{"Host", "192.168.1.2:8686"}, {"Content-Type", "application/json"}};
  if (spec.method != "GET") spec.body = "{}";
  return spec;
}

std::unique_ptr<Server> server(const testing::TempDir& dir, bool pairing) {
  Config cfg;
  cfg.Pairing = pairing;
  // The quit sequence and the home-network switch: their Null forms, which do nothing.
  auto s = testing::makeServer(dir.path(), cfg, ServerParts{});
  if (!s) std::abort();
  return s;
}

TEST(RouteAccess, UnpairedHomeCallerWithPairingOn) {
  testing::TempDir dir;
  auto s = server(dir, true);
  auto h = s->guard(s->handler());
  for (const Route& r : routeList()) {
    if (!r.built() || freeRoute(r)) continue;
    auto rec = testing::run(h, ask(r, "192.168.1.30:5000"));
    EXPECT_EQ(rec.status(), 403) << r.pattern;
    EXPECT_EQ(rec.body(), kPairRefusal) << r.pattern;
  }
}

TEST(RouteAccess, OutsideCallerWithoutADevice) {
  testing::TempDir dir;
  auto s = server(dir, false);
  auto h = s->guard(s->handler(), Listener::remote);
  for (const Route& r : routeList()) {
    if (!r.built() || freeRoute(r)) continue;
    for (const char* remote : {"203.0.113.5:5000", "192.168.1.30:5000", "127.0.0.1:5000"}) {
      auto rec = testing::run(h, ask(r, remote));
      EXPECT_EQ(rec.status(), 403) << r.pattern << " from " << remote;
      EXPECT_EQ(rec.body(), kPairRefusal) << r.pattern;
    }
  }
}

TEST(RouteAccess, OwnerRoutesRefuseEveryoneButTheServerComputer) {
  testing::TempDir dir;
  auto s = server(dir, false);  // pairing off: a home caller passes the guard
  auto h = s->guard(s->handler());
  for (const Route& r : routeList()) {
    if (!r.built() || !owner(r)) continue;
    auto rec = testing::run(h, ask(r, "192.168.1.30:5000"));
    EXPECT_EQ(rec.status(), 403) << r.pattern;
    EXPECT_EQ(rec.body(), "settings can only be changed on the server computer\n") << r.pattern;
  }
}

TEST(RouteAccess, APageOfAnotherSite) {
  testing::TempDir dir;
  auto s = server(dir, false);
  auto h = s->handler();
  for (const Route& r : routeList()) {
    if (!r.built()) continue;
    RequestSpec spec = ask(r, "127.0.0.1:5000");
    spec.headers = {{"Host", "127.0.0.1:8686"}, {"Content-Type", "application/json"}, {"Origin", "http://evil.example"}};
    const bool refused = owner(r) || methodOf(r) != "GET";
    if (!refused) continue;  // reads stay readable only to our own pages (no CORS headers)
    auto rec = testing::run(h, spec);
    EXPECT_EQ(rec.status(), 403) << r.pattern;
    EXPECT_EQ(rec.body(), "not available from another site\n") << r.pattern;
  }
}

// The table in docs/SECURITY.md names every route of the program, with its wrapper and
// access class, in the program's order.
TEST(RouteAccess, TheSecurityTableListsEveryRoute) {
  std::ifstream in(std::string(VIMBREL_SOURCE_DIR) + "/docs/SECURITY.md");
  ASSERT_TRUE(in);
  std::stringstream text;
  text << in.rdbuf();
  const std::regex row(R"(\n\| (\d+) \| `([^`]+)` \| (\S+) \| ([a-z +()]+) \|)");
  std::vector<std::smatch> rows;
  const std::string doc = text.str();
  for (std::sregex_iterator it(doc.begin(), doc.end(), row), end; it != end; ++it) rows.push_back(*it);
  const auto routes = routeList();
  ASSERT_EQ(rows.size(), routes.size());
  ASSERT_EQ(routes.size(), 88u);
  for (std::size_t i = 0; i < routes.size(); ++i) {
    const Route& r = routes[i];
    EXPECT_EQ(std::stoi(rows[i][1]), r.number);
    EXPECT_EQ(rows[i][2].str(), r.pattern);
    const char letter = static_cast<char>(r.wrap);
    EXPECT_EQ(rows[i][3].str(), letter == '-' ? "–" : std::string(1, letter)) << r.pattern;
    std::string cls = rows[i][4].str();
    std::string want = owner(r) ? (r.wrap == Wrap::upload ? "owner (upload)" : "owner")
                       : r.wrap == Wrap::home ? "home network"
                       : r.wrap == Wrap::item ? "paired + item"
                       : freeRoute(r)         ? "free"
                                              : "paired";
    EXPECT_EQ(cls, want) << r.pattern;
  }
}

}  // namespace
}  // namespace vimbrel::server
