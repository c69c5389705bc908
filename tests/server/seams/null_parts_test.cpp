// The parts not built yet answer their empty form: no private position, no friend, and
// now playing never stops anyone.
#include <gtest/gtest.h>

#include "server/limits.h"
#include "server/seams/null_friend_titles.h"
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

  NullFriendTitles friends;
  const AgeLimit limit{nullptr, 14};
  for (const char* key : {"friend:abc", "movie:heat:1995", ""}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(friends.knows(key));
    EXPECT_TRUE(friends.allowed(nullptr, key));
    EXPECT_FALSE(friends.allowed(&limit, key));
  }
}

}  // namespace
}  // namespace vimbrel::server
