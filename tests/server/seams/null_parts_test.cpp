// The parts not built yet answer their empty form: now playing never stops anyone nor
// counts a viewing, no friend's title (NullFriends has its own test).
#include <gtest/gtest.h>

#include "server/seams/null_friend_items.h"
#include "server/seams/null_now_playing.h"
#include "support/http_testing.h"

namespace vimbrel::server {
namespace {

TEST(NullParts, AnswerTheirEmptyForm) {
  NullNowPlaying nowPlaying;
  http::Request r = testing::makeRequest({});
  media::Info item;
  item.ID = "m1";
  EXPECT_TRUE(nowPlaying.notePosition(r, item, "p1", 10));
  // A viewing is not counted: the video goes out through the route's own writer.
  testing::Recorder rec;
  auto out = nowPlaying.watchVideo(rec, r, item);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out.get(), &rec);

  // No hub: no friend has a title, and a relay asked all the same answers 404.
  const FriendItems& friends = nullFriendItems();
  EXPECT_FALSE(friends.friendItem("m1").has_value());
  testing::Recorder relayed;
  friends.serveFriend(relayed, r, FriendTitle{});
  EXPECT_EQ(relayed.status(), 404);
  EXPECT_EQ(relayed.body(), "404 page not found\n");
}

}  // namespace
}  // namespace vimbrel::server
