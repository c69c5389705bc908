// A household's evening through the real route table: two profiles, each with its own
// positions in the library answer, kept across a restart and across a renamed file.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <fstream>

#include "json/json.h"
#include "media/library.h"
#include "server/server.h"
#include "support/fake_clock.h"
#include "support/clips.h"
#include "support/http_testing.h"
#include "support/log_capture.h"
#include "support/make_server.h"
#include "support/temp_dir.h"

namespace vimbrel::server {
namespace {

namespace fs = std::filesystem;
using testing::RequestSpec;

// Each test gets its own data folder and a media folder with one generated film, already scanned
// into a live server. Requests go straight to the route handler through call, without a socket.
// makeProfile yields a profile's id, select turns that id into a token, and the token passed to
// call decides whose positions the library answer shows.
class ViewerFlow : public ::testing::Test {
 protected:
  // The skip returns from SetUp and keeps the test body from running, so a machine without ffmpeg
  // reports a skip, not a failure. The clip has to exist before refreshNow, because the size check
  // right after it counts on that scan.
  void SetUp() override {
    if (!testing::haveFFmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    fs::create_directories(media);
    ASSERT_TRUE(testing::makeClip(media + "/Arrival (2016).mp4"));
    start();
    srv->refresher().refreshNow();
    ASSERT_EQ(srv->library().Size(), 1u);
    id = srv->library().List()[0]->ID;
  }
  // Also serves as the restart. The old server is destroyed first, so two never share the data
  // folder, and the handler is taken again because the previous one belonged to the server that is
  // gone.
  void start() {
    srv.reset();
    Config cfg;
    cfg.MediaDirs = std::vector<std::string>{media};
    Server::Parts parts;
    parts.clock = &fakeClock;
    srv = ::vimbrel::testing::makeServer(data.path(), cfg, std::move(parts), 0);
    ASSERT_TRUE(srv);
    handler = srv->handler();
  }
  // An empty token sends no profile header at all, which is how a request without a chosen profile
  // is made. Content-Type is added only with a body, and the extra headers go last.
  testing::Recorder call(std::string method, std::string target, std::string body = "", std::string token = "",
                         std::vector<std::pair<std::string, std::string>> extra = {}) {
    RequestSpec spec;
    spec.method = std::move(method);
    spec.target = std::move(target);
    spec.body = std::move(body);
    spec.headers = {{"Host", "127.0.0.1:8686"}};
    if (!spec.body.empty()) spec.headers.emplace_back("Content-Type", "application/json");
    if (!token.empty()) spec.headers.emplace_back("X-Vimbrel-Profile", token);
    for (auto& h : extra) spec.headers.push_back(std::move(h));
    return testing::run(handler, spec);
  }
  // The name is pasted into the JSON as it is, so it must not contain quotes or backslashes. The
  // answer lists the whole household, so the new id is found by name; with two equal names the
  // first wins, and with none the result is empty.
  std::string makeProfile(const std::string& name) {
    auto made = call("POST", "/api/profiles", R"({"name":")" + name + R"("})");
    EXPECT_EQ(made.status(), 200) << made.body();
    auto v = json::parse(made.body());
    EXPECT_TRUE(v && v->is_object());
    for (const auto& p : v->as_object().at("profiles").as_array()) {
      if (p.as_object().at("name").as_string() == name) return std::string(p.as_object().at("id").as_string());
    }
    return "";
  }
  // Returns the session token, not the profile id. An answer without a token makes at() throw,
  // which fails the test there.
  std::string select(const std::string& profileID) {
    auto chosen = call("POST", "/api/profiles/select", R"({"id":")" + profileID + R"("})");
    EXPECT_EQ(chosen.status(), 200) << chosen.body();
    auto v = json::parse(chosen.body());
    EXPECT_TRUE(v && v->is_object());
    return std::string(v->as_object().at("token").as_string());
  }
  // Holds only for a library of exactly one film. to_number accepts integers as well as fractions,
  // so a position written as 0 or 12 reads as well as 42.5.
  double progressIn(const testing::Recorder& answer) {
    auto v = json::parse(answer.body());
    EXPECT_TRUE(v && v->is_object()) << answer.body();
    const auto& items = v->as_object().at("items").as_array();
    EXPECT_EQ(items.size(), 1u);
    return items.at(0).as_object().at("progress").to_number<double>();
  }

  // Members are destroyed in reverse order, so the server goes before the clock it points to and
  // before the folders it works in. media is built from root and must stay below it.
  testing::TempDir data;
  testing::TempDir root;
  const std::string media = root / "media";
  std::int64_t now = 1'800'000'000;
  testing::SecondsClock<std::int64_t> fakeClock{now};
  std::unique_ptr<Server> srv;
  http::Handler handler;
  std::string id;
};

// Anna's position must change her own answer and its tag while Ben's stays at 0, since a tag
// shared between profiles would let one viewer's cached library pass for another's.
TEST_F(ViewerFlow, EachProfileSeesItsOwnPositionAndTheTagFollows) {
  const std::string anna = select(makeProfile("Anna"));
  const std::string ben = select(makeProfile("Ben"));
  ASSERT_FALSE(anna.empty());
  ASSERT_FALSE(ben.empty());

  // Once profiles exist, a request without a token is refused instead of falling back to some
  // shared position.
  EXPECT_EQ(call("GET", "/api/library").status(), 401);
  auto before = call("GET", "/api/library", "", anna);
  ASSERT_EQ(before.status(), 200);
  EXPECT_EQ(call("POST", "/api/media/" + id + "/progress", R"({"pos":42.5})", anna).status(), 204);

  auto annas = call("GET", "/api/library", "", anna);
  auto bens = call("GET", "/api/library", "", ben);
  EXPECT_EQ(progressIn(annas), 42.5);
  EXPECT_EQ(progressIn(bens), 0);
  EXPECT_NE(annas.sentHeader("ETag"), before.sentHeader("ETag"));
  EXPECT_NE(annas.sentHeader("ETag"), bens.sentHeader("ETag"));
  // Both profiles use the same address, so a cache on the way has to keep their answers apart by
  // this header.
  EXPECT_EQ(annas.sentHeader("Vary"), "X-Vimbrel-Profile");

  // Unchanged state: the same tag, and 304 for a client that has it.
  const std::string tag(annas.sentHeader("ETag"));
  auto again = call("GET", "/api/library", "", anna, {{"If-None-Match", tag}});
  EXPECT_EQ(again.status(), 304);
  EXPECT_EQ(again.body(), "");
}

TEST_F(ViewerFlow, PositionsAndSessionsSurviveARestart) {
  const std::string anna = select(makeProfile("Anna"));
  EXPECT_EQ(call("POST", "/api/media/" + id + "/progress", R"({"pos":12})", anna).status(), 204);
  // The token from before the restart is used again without selecting anew, so the session has to
  // come back from the data folder along with the position.
  start();
  auto answer = call("GET", "/api/library", "", anna);
  ASSERT_EQ(answer.status(), 200) << answer.body();
  EXPECT_EQ(progressIn(answer), 12);
}

// The new file name gives the film a new ID, so a position filed under the old one would be lost
// unless the refresh carries it over.
TEST_F(ViewerFlow, ARenamedFileKeepsItsPosition) {
  EXPECT_EQ(call("POST", "/api/media/" + id + "/progress", R"({"pos":30})").status(), 204);  // no profiles yet
  // The capture has to begin before the refresh, which is what writes the line looked for at the
  // end.
  testing::LogCapture log;
  fs::rename(media + "/Arrival (2016).mp4", media + "/Arrival.2016.1080p.mp4");
  srv->refresher().refreshNow();
  ASSERT_EQ(srv->library().Size(), 1u);
  const std::string moved = srv->library().List()[0]->ID;
  EXPECT_NE(moved, id);
  // Read without a token, as it was saved; no profile is made in this test, so the request is
  // answered rather than refused.
  EXPECT_EQ(progressIn(call("GET", "/api/library")), 30);
  const auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "library: 1 renamed or moved files keep their progress"), lines.end());
}

}  // namespace
}  // namespace vimbrel::server
