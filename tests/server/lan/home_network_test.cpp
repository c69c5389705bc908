// The whole server with home-network access, in network namespaces of the test's own.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "http/request.h"
#include "server/server.h"
#include "server/settings/settings.h"
#include "support/client.h"
#include "support/files.h"
#include "support/http_testing.h"
#include "support/log_capture.h"
#include "support/make_server.h"
#include "support/netns.h"
#include "support/temp_dir.h"

namespace vimbrel::server {
namespace {

using namespace std::chrono_literals;

// The pointer leaves the lambda, and the server can then be used from the test's own thread:
// sockets it has opened remain in the server's namespace.
std::unique_ptr<Server> serverIn(const testing::NetnsPair& ns, const testing::TempDir& dir, const Config& cfg) {
  std::unique_ptr<Server> s;
  // Made inside: the start-up switch lists and opens the namespace's addresses.
  ns.inServer([&] { s = testing::makeServer(dir.path(), cfg); });
  return s;
}

// The settings change as the owner's page posts it, on a thread of the server's side.
testing::Recorder postConfig(const testing::NetnsPair& ns, Server& s, const std::string& body) {
  testing::Recorder rec;
  // The handler is called directly, with no route or guard in front of it. It has to run in the
  // server's namespace because {"lan":true} makes the server look up and bind addresses on the
  // spot.
  ns.inServer([&] {
    http::Request r = testing::makeRequest(
        {.method = "POST", .target = "/api/config", .headers = {{"Content-Type", "application/json"}}, .body = body});
    s.settings().handleSetConfig(r, rec);
  });
  return rec;
}

// Gives the settings as the page would read them. A body that is not a JSON object makes the
// parsing throw, which fails the test.
boost::json::object configAnswer(Server& s) {
  http::Request r = testing::makeRequest({.target = "/api/config"});
  testing::Recorder rec;
  s.settings().handleGetConfig(r, rec);
  return boost::json::parse(rec.body()).as_object();
}

// A set makes the comparisons independent of the order in which the addresses are listed.
std::set<std::string> texts(const boost::json::value& v) {
  std::set<std::string> out;
  for (const auto& x : v.as_array()) out.insert(std::string(x.as_string()));
  return out;
}

// extra is pasted in after the Host line, so it must hold whole header lines, each with its own
// \r\n. An empty result means that no answer came at all, which is different from a refusal with a
// status.
std::optional<testing::Answer> callFrom(const testing::NetnsPair& ns, const std::string& method,
                                        const std::string& target, const std::string& extra = "",
                                        const std::string& body = "") {
  std::optional<testing::Answer> a;
  const std::string at = ns.serverIP() + ":8686";
  ns.inClient([&] { a = testing::request(at, method, target, "Host: " + at + "\r\n" + extra, body); });
  return a;
}

TEST(HomeNetwork, WithLanOnTheServerServesItsHomeAddressesBehindTheGuard) {
  VIMBREL_NETNS_OR_SKIP(ns, "10.77.10.1", "10.77.10.2");
  ASSERT_TRUE(ns->addServerAddress("100.64.9.1"));
  testing::TempDir dir;
  Config cfg;
  cfg.LAN = true;
  cfg.Pairing = true;
  auto s = serverIn(*ns, dir, cfg);
  ASSERT_TRUE(s);

  auto o = configAnswer(*s);
  EXPECT_EQ(texts(o["addresses"]), (std::set<std::string>{"http://10.77.10.1:8686", "http://100.64.9.1:8686"}));
  EXPECT_EQ(texts(o["sharedAddresses"]), std::set<std::string>{"http://100.64.9.1:8686"});

  // An unpaired caller of the home network must pair first.
  auto refused = callFrom(*ns, "GET", "/api/library");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(refused->body, R"({"pair":true})");
  // {"pair":true} is 13 bytes long, so this body has no newline at its end, unlike the plain-text
  // refusals below.
  EXPECT_EQ(refused->body.size(), 13u);

  const std::string json = "Content-Type: application/json\r\n";
  // The code in force is read from the server object, so the body becomes
  // {"code":"...","name":"Phone"} with no page to fetch first.
  auto paired = callFrom(*ns, "POST", "/api/pair", json, R"({"code":")" + s->devices().pairCode() + R"(","name":"Phone"})");
  ASSERT_TRUE(paired);
  ASSERT_EQ(paired->status, 200) << paired->body;
  const std::string cookie(paired->headers.get("Set-Cookie"));
  ASSERT_TRUE(cookie.starts_with("vimbrel_device=")) << cookie;
  // "vimbrel_device=" has 15 characters, so this takes the 48 that follow and leaves off the
  // cookie's attributes. The prefix check above also makes sure that substr does not start past
  // the end. The value goes back in a header of its own here, not as a cookie.
  const std::string device = "X-Vimbrel-Device: " + cookie.substr(15, 48) + "\r\n";

  auto library = callFrom(*ns, "GET", "/api/library", device);
  ASSERT_TRUE(library);
  EXPECT_EQ(library->status, 200) << library->body;
  EXPECT_TRUE(boost::json::parse(library->body).is_object()) << library->body;

  // The owner's routes stay at the server computer, even for a paired phone.
  for (const char* owner : {"/api/config", "/api/now", "/api/ages"}) {
    auto a = callFrom(*ns, "GET", owner, device);
    ASSERT_TRUE(a) << owner;
    EXPECT_EQ(a->status, 403) << owner;
    EXPECT_EQ(a->body, "settings can only be changed on the server computer\n") << owner;
  }

  // Switching off closes them.
  auto off = postConfig(*ns, *s, R"({"lan":false})");
  EXPECT_EQ(off.status(), 204) << off.body();
  // No answer at all, rather than a 403: the listeners themselves are gone, not just guarded.
  EXPECT_FALSE(callFrom(*ns, "GET", "/"));
  // An empty array is required. If the key were absent, operator[] would add it as null, and the
  // comparison would fail.
  EXPECT_EQ(configAnswer(*s)["addresses"], boost::json::array());
  EXPECT_FALSE(s->settings().config().LAN);
  EXPECT_NE(testing::fileText(dir / "config.json").find("\"lan\": false"), std::string::npos);

  // And on again from the settings.
  auto on = postConfig(*ns, *s, R"({"lan":true})");
  EXPECT_EQ(on.status(), 204) << on.body();
  // The header from the earlier pairing still works, so switching off and on again does not make a
  // phone pair anew.
  auto again = callFrom(*ns, "GET", "/api/library", device);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
}

TEST(HomeNetwork, WithoutAHomeAddressTheSwitchIsRefusedAndNothingIsSaved) {
  VIMBREL_NETNS_OR_SKIP(ns, "203.0.113.1", "203.0.113.2");
  testing::TempDir dir;
  auto s = serverIn(*ns, dir, Config{});
  ASSERT_TRUE(s);
  // Saving another setting first puts a config.json with "lan": false on the disk, so the check
  // after the refused switch has a file to look at.
  ASSERT_EQ(postConfig(*ns, *s, R"({"pairing":true})").status(), 204);
  ASSERT_NE(testing::fileText(dir / "config.json").find("\"lan\": false"), std::string::npos);

  auto rec = postConfig(*ns, *s, R"({"lan":true})");
  EXPECT_EQ(rec.status(), 400);
  EXPECT_EQ(rec.body(), "no home-network address found on this computer\n");
  // The refusal must leave all three views unchanged: the file, the settings in memory and the
  // addresses shown.
  EXPECT_NE(testing::fileText(dir / "config.json").find("\"lan\": false"), std::string::npos);
  EXPECT_FALSE(s->settings().config().LAN);
  EXPECT_EQ(configAnswer(*s)["addresses"], boost::json::array());
}

TEST(HomeNetwork, AStartWithLanOnAndNoHomeAddressIsLoggedAndGoesOn) {
  VIMBREL_NETNS_OR_SKIP(ns, "203.0.113.1", "203.0.113.2");
  testing::TempDir dir;
  testing::LogCapture log;
  Config cfg;
  cfg.LAN = true;
  auto s = serverIn(*ns, dir, cfg);
  // The same failure that answers 400 in the settings does not stop a start: the server is still
  // made, and the reason goes to the log.
  ASSERT_TRUE(s);
  EXPECT_EQ(log.count("network access: no home-network address found on this computer"), 1u);
  // The setting stays as the owner chose it; nothing is served.
  EXPECT_TRUE(s->settings().config().LAN);
  EXPECT_EQ(configAnswer(*s)["addresses"], boost::json::array());
}

}  // namespace
}  // namespace vimbrel::server
