// The parts not built yet answer their empty form: no private position, and now playing
// never stops anyone (NullFriends has its own test).
#include <gtest/gtest.h>

#include "server/seams/null_now_playing.h"
#include "server/seams/null_private_positions.h"
#include "support/http_testing.h"

namespace vimbrel::server {
namespace {

TEST(NullParts, AnswerTheirEmptyForm) {
  NullPrivatePositions positions;
  positions.store("m1", 42.5);
  positions.carry({{"m1", "m2"}});
  EXPECT_EQ(positions.position("m1"), 0);
  EXPECT_EQ(positions.position("m2"), 0);

  NullNowPlaying nowPlaying;
  http::Request r = testing::makeRequest({});
  media::Info item;
  item.ID = "m1";
  EXPECT_TRUE(nowPlaying.notePosition(r, item, "p1", 10));
}

}  // namespace
}  // namespace vimbrel::server
