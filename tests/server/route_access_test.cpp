// Every built route against three strangers, through the real chain: an unpaired caller
// at home while "pairing" is on, a caller through remote access without a device, and a
// page of another site. docs/SECURITY.md lists the same routes; the last test holds the
// two together.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "media/library.h"
#include "server/front/guard.h"
#include "server/routes.h"
#include "server/server.h"
#include "support/files.h"
#include "support/http_testing.h"
#include "support/library_index.h"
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

// What a guest device gets on each route is the table's last column. A guest at home,
// paired by an invite to one folder, asks every route; item routes are asked for an
// item of the library outside that folder.
TEST(RouteAccess, AGuestDeviceGetsItsColumn) {
  std::ifstream in(std::string(VIMBREL_SOURCE_DIR) + "/docs/SECURITY.md");
  ASSERT_TRUE(in);
  std::map<int, std::string> column;
  const std::regex row(R"(^\| (\d+) \| `[^`]+` \| .* \| ([^|]+) \|$)");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, row)) column[std::stoi(m[1])] = m[2].str();
  }
  ASSERT_EQ(column.size(), routeList().size());

  testing::TempDir dir;
  testing::TempDir media;
  const std::string shared = media / "Shared";
  const std::string other = media / "Other";
  std::filesystem::create_directories(shared);
  std::filesystem::create_directories(other);
  media::Info outside;
  outside.Path = other + "/Film (2001).mkv";
  outside.ID = media::idFor(outside.Path);
  outside.Title = "Film";
  outside.Folder = "Other";
  outside.Size = 5;
  ASSERT_TRUE(testing::writeFile(outside.Path, "bytes"));
  ASSERT_TRUE(testing::writeLibraryIndex(dir / "library.v2.json", {outside}));
  Config cfg;
  cfg.Pairing = true;
  cfg.MediaDirs = std::vector<std::string>{shared, other};
  auto s = testing::makeServer(dir.path(), cfg);
  ASSERT_TRUE(s);
  const std::string token =
      s->devices().addDevice(devices::PairedDevice{.name = "Ann", .guest = true, .folders = {shared}});
  auto h = s->guard(s->handler());

  for (const Route& r : routeList()) {
    const std::string& want = column[r.number];
    if (want == "not built yet") {
      EXPECT_FALSE(r.built()) << r.pattern;
      continue;
    }
    ASSERT_TRUE(r.built()) << r.pattern << ": " << want;
    RequestSpec spec = ask(r, "192.168.1.30:5000");
    if (r.wrap == Wrap::item) spec.target = std::regex_replace(spec.target, std::regex("abcd1234"), outside.ID);
    spec.headers.emplace_back("X-Vimbrel-Device", token);
    auto rec = testing::run(h, spec);
    const std::string what = std::string(r.pattern) + " (" + want + "): " + std::to_string(rec.status()) + " " +
                             rec.body().substr(0, 200);
    std::smatch m;
    if (want == "passes") {
      // Past the guard and the route's wrapper: the handler's own answer, whatever it is.
      for (std::string_view refusal : {std::string_view(kPairRefusal), std::string_view("not available to a guest\n"),
                                       std::string_view("settings can only be changed on the server computer\n"),
                                       std::string_view("only from the home network\n")}) {
        EXPECT_NE(rec.body(), refusal) << what;
      }
    } else if (want == "404 outside its folders") {
      EXPECT_EQ(r.wrap, Wrap::item) << what;
      EXPECT_EQ(rec.status(), 404) << what;
      EXPECT_EQ(rec.body(), "404 page not found\n") << what;
    } else if (want.starts_with("200 `")) {
      EXPECT_EQ(rec.status(), 200) << what;
      EXPECT_EQ(rec.body(), want.substr(5, want.size() - 6) + "\n") << what;
    } else if (std::regex_match(want, m, std::regex(R"re(^(\d{3}) "(.*)"$)re"))) {
      EXPECT_EQ(rec.status(), std::stoi(m[1])) << what;
      EXPECT_EQ(rec.body(), m[2].str() + "\n") << what;
    } else {
      ADD_FAILURE() << "the guest column of route " << r.number << " says nothing the test knows: " << want;
    }
  }
}

}  // namespace
}  // namespace vimbrel::server
