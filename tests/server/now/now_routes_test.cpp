// Now playing in the whole server: the owner's routes, and the position route that the
// table refuses for 120 s after a stop, with a clock the test moves.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "server/server.h"
#include "support/http_testing.h"
#include "support/one_film.h"

namespace vimbrel::server {
namespace {

using namespace std::chrono_literals;
using testing::callFront;

constexpr const char* kOwner = "127.0.0.1:40000";
const std::vector<std::pair<std::string, std::string>> kOurPage{{"Origin", "http://127.0.0.1:8686"}};

TEST(NowRoutes, AStoppedViewersPositionReportsAreRefusedFor120Seconds) {
  auto one = testing::oneFilmServer();
  ASSERT_TRUE(one);
  const media::Info& film = one->film;
  testing::FakeClock& clock = one->clock;
  const http::Handler front = one->server->handler();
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
