// Now playing in the whole server: the owner's routes, and the position route that the
// table refuses for 120 s after a stop, with a clock the test moves.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>

#include "media/library.h"
#include "server/server.h"
#include "support/fake_clock.h"
#include "support/http_testing.h"
#include "support/library_index.h"
#include "support/make_server.h"
#include "support/temp_dir.h"

namespace vimbrel::server {
namespace {

using namespace std::chrono_literals;
using testing::callFront;

constexpr const char* kOwner = "127.0.0.1:40000";
const std::vector<std::pair<std::string, std::string>> kOurPage{{"Origin", "http://127.0.0.1:8686"}};

TEST(NowRoutes, AStoppedViewersPositionReportsAreRefusedFor120Seconds) {
  testing::TempDir data, media;
  std::filesystem::create_directories(media / "films");
  media::Info film;
  film.Path = media / "films/Heat (1995).mkv";
  film.ID = media::idFor(film.Path);
  film.Title = "Heat";
  film.Year = 1995;
  film.Container = "matroska";
  film.Duration = 10200;
  ASSERT_TRUE(testing::writeLibraryIndex(data / "library.v2.json", {film}));
  testing::FakeClock clock;
  ServerParts parts;
  parts.clock = &clock;
  Config cfg;
  cfg.MediaDirs = std::vector<std::string>{media.path()};
  auto s = testing::makeServer(data.path(), cfg, std::move(parts));
  ASSERT_TRUE(s);
  const http::Handler front = s->handler();
  const auto dana = testing::chooseNewProfile(front, "Dana", "");
  ASSERT_FALSE(dana.token.empty());
  const std::vector<std::pair<std::string, std::string>> asDana{{"X-Vimbrel-Profile", dana.token}};
  const std::string progress = "/api/media/" + film.ID + "/progress";
  const std::string key = "127.0.0.1|" + film.ID;

  EXPECT_EQ(callFront(front, "POST", progress, R"({"pos":30})", kOwner, asDana).status(), 204);
  auto stopped = callFront(front, "POST", "/api/now/stop?id=" + key, "", kOwner, kOurPage);
  EXPECT_EQ(stopped.status(), 204) << stopped.body();

  clock.advance(119s);
  auto refused = callFront(front, "POST", progress, R"({"pos":31})", kOwner, asDana);
  EXPECT_EQ(refused.status(), 410);
  EXPECT_EQ(refused.body(), "stopped by the owner\n");

  clock.advance(2s);
  EXPECT_EQ(callFront(front, "POST", progress, R"({"pos":32})", kOwner, asDana).status(), 204);
  // A viewer known only by its reports has had no video bytes: it is not listed.
  auto listed = callFront(front, "GET", "/api/now", "", kOwner, kOurPage);
  EXPECT_EQ(listed.status(), 200);
  EXPECT_EQ(listed.body(), "[]\n");

  auto unknown = callFront(front, "POST", "/api/now/stop?id=127.0.0.1|nothing", "", kOwner, kOurPage);
  EXPECT_EQ(unknown.status(), 404);
  EXPECT_EQ(unknown.body(), "404 page not found\n");
}

}  // namespace
}  // namespace vimbrel::server
