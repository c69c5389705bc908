// The friend hub while there is none: it knows no title, vouches for no limited request
// and has no pictures, so the age rules show a limited request nothing of friends.
#include "server/seams/null_friends.h"

#include <gtest/gtest.h>

#include "server/ages/limits.h"

namespace vimbrel::server {
namespace {

TEST(NullFriends, KnowsNoTitleAndVouchesOnlyForRequestsWithoutALimit) {
  const Friends& none = nullFriends();
  const AgeLimit kids{nullptr, 7};
  for (const char* key : {"movie:heat:1995", "show:the office", "0123456789abcdef", ""}) {
    EXPECT_FALSE(none.keyKnown(key)) << key;
    EXPECT_TRUE(none.keyAllowed(nullptr, key)) << key;
    EXPECT_FALSE(none.keyAllowed(&kids, key)) << key;
  }
  int visited = 0;
  none.artOf([&](const std::string&, const std::string&, int, const std::vector<std::string>&) { ++visited; });
  EXPECT_EQ(visited, 0);
}

}  // namespace
}  // namespace vimbrel::server
