// ages.json as kept under tests/data/state: the owner's ages of titles and the folders
// fine for everyone, written by the age store's save, read back by its load and written
// again unchanged.
#include <gtest/gtest.h>

#include "media/library.h"
#include "server/ages/age_store.h"
#include "server/seams/null_friends.h"
#include "support/fake_clock.h"
#include "support/files.h"
#include "support/state_files.h"
#include "support/temp_dir.h"

namespace vimbrel::server {
namespace {

class AgesStateFile : public ::testing::Test {
 protected:
  testing::TempDir dir;
  media::Library library{{}, "", media::linuxLibraryFiles()};
  MediaLibraryItems items{library};
  testing::FakeClock clock;
  AgeStore store{items, nullptr, nullFriends(), clock};
};

TEST_F(AgesStateFile, TheStoresSaveWritesTheKeptBytes) {
  store.load(dir.path());
  ASSERT_TRUE(store.setTitle("movie:heat:1995", 16));
  ASSERT_TRUE(store.setTitle("show:dark", 0));
  ASSERT_TRUE(store.setTitle("movie:שעת האפס:2020", 21));
  ASSERT_TRUE(store.setFolder("/media/Family", true));
  ASSERT_TRUE(store.setFolder("/media/ילדים <קטנים>", true));
  testing::expectStateFile("ages.json", testing::readFile(dir / "ages.json").value_or(""));
}

TEST_F(AgesStateFile, TheKeptBytesLoadAndSaveUnchanged) {
  testing::putStateFile("ages.json", dir.path());
  store.load(dir.path());
  ASSERT_FALSE(store.unread());
  ASSERT_EQ(store.rules().titles.size(), 3u);
  // Setting a rule to the age it has saves the rules as they are.
  ASSERT_TRUE(store.setTitle("show:dark", 0));
  EXPECT_EQ(testing::readFile(dir / "ages.json").value_or(""), testing::keptStateFile("ages.json"));
}

}  // namespace
}  // namespace vimbrel::server
