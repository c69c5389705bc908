// What goes from the viewers' user data when private items' traces are removed: the
// items' positions and list entries for every viewer, and for the gone title keys their
// list entries, seconds and hidden Continue Watching entries; the rest stays.
#include <gtest/gtest.h>

#include "server/private/user_data_traces.h"

namespace vimbrel::server {
namespace {

TEST(UserDataTraces, TheItemsAndTheGoneKeysGoForEveryViewer) {
  const std::string item = "0123456789abcdef", mainItem = "fedcba9876543210";
  const std::string gone = "movie:holiday:0", kept = "movie:heat:1995";
  profiles::UserData d;
  d.progress["ann"] = {{item, {.pos = 10, .updated = 1}}, {mainItem, {.pos = 20, .updated = 2}}};
  d.progress["bob"] = {{item, {.pos = 30, .updated = 3}}};
  d.list["ann"] = {{item, 1}, {gone, 2}, {kept, 3}};
  d.titles["ann"] = {{gone, 100}, {kept, 200}};
  d.titles["bob"] = {{gone, 50}};
  d.cwHidden["ann"] = {{gone, 5}, {kept, 6}};

  ASSERT_TRUE(dropTraces(d, {item}, {gone}));
  profiles::UserData want;
  want.progress["ann"] = {{mainItem, {.pos = 20, .updated = 2}}};
  want.list["ann"] = {{kept, 3}};
  want.titles["ann"] = {{kept, 200}};
  want.cwHidden["ann"] = {{kept, 6}};
  EXPECT_EQ(d, want);
  // Nothing left to drop: nothing changes, so nothing is written.
  EXPECT_FALSE(dropTraces(d, {item}, {gone}));
  EXPECT_EQ(d, want);
}

}  // namespace
}  // namespace vimbrel::server
