// wishlist.json as kept under tests/data/state: wishes with every field and arrivals,
// for the anonymous viewer and a profile, written by the wish store's save, read back by
// its load and written again unchanged.
#include <gtest/gtest.h>

#include <mutex>

#include "server/wishes/wish_store_internal.h"
#include "support/files.h"
#include "support/state_files.h"
#include "support/temp_dir.h"

namespace vimbrel::server {
namespace {

// Builds the list that the first test saves and compares, byte for byte, with the kept
// wishlist.json. The second test starts from the kept file instead, loads it and saves it again,
// so the two together pin both directions of the format. Each works on a path in its own temporary
// directory and holds the store's mutex while it touches the data. A change to any value here
// needs the same change in the kept file.
WishData wishes() {
  WishData d;
  d.profiles[""].wishes = {
      Wish{.kind = "movie",
           .id = 949,
           .title = "Heat",
           .titleEn = "Heat",
           .orig = "Heat",
           .year = 1995,
           .overview = "A group of <professional> bank robbers & a detective.",
           .genres = {"Action", "Crime"},
           .cert = "R",
           .age = 17,
           .imdb = "tt0113277",
           .poster = "/heat.jpg",
           .backdrop = "/heat-back.jpg",
           .trailer = "2GfZl4kuVNI",
           .added = 1'700'000'000'000},
      Wish{.kind = "tv", .id = 70523, .title = "Dark", .added = 1'700'000'100'000},
  };
  // Arrival times are in seconds, while a wish's added time is in milliseconds: this one lies 500
  // seconds after the first wish.
  d.profiles[""].arrived = {Arrival{.key = "movie:heat:1995", .kind = "movie", .id = 949, .title = "Heat",
                                    .at = 1'700'000'500, .seen = true}};
  // Non-ASCII text and a set lang appear only in this wish; the fields it leaves out keep their
  // defaults.
  d.profiles["a1b2c3d4e5f6"].wishes = {Wish{.kind = "movie",
                                            .id = 1,
                                            .title = "שעת האפס",
                                            .titleEn = "Zero Hour",
                                            .orig = "Zero Hour",
                                            .genres = {"דרמה"},
                                            .lang = "he",
                                            .added = 1'700'000'200'000}};
  d.profiles["a1b2c3d4e5f6"].arrived = {
      Arrival{.key = "show:dark", .kind = "tv", .id = 70523, .title = "Dark", .at = 1'700'000'600}};
  // A profile with an arrival but no wishes still has its own entry.
  d.profiles["b0b0b0b0b0b0"].arrived = {
      Arrival{.key = "movie:up:2009", .kind = "movie", .id = 14160, .title = "Up", .at = 1'700'000'700}};
  return d;
}

TEST(WishlistStateFile, TheStoresSaveWritesTheKeptBytes) {
  testing::TempDir dir;
  WishStore st;
  MutexLock lock(st.mu);
  st.path = dir / "wishlist.json";
  st.data = wishes();
  ASSERT_TRUE(st.save().has_value());
  testing::expectStateFile("wishlist.json", testing::readFile(dir / "wishlist.json").value_or(""));
}

TEST(WishlistStateFile, TheKeptBytesLoadAndSaveUnchanged) {
  testing::TempDir dir;
  testing::putStateFile("wishlist.json", dir.path());
  WishStore st;
  MutexLock lock(st.mu);
  // Unlike the test above, this one sets no st.path: the save below relies on load for where to
  // write.
  st.load(dir / "wishlist.json");
  // The anonymous viewer and the two named profiles. Checking this before the save tells a loss in
  // load from a fault in save.
  ASSERT_EQ(st.data.profiles.size(), 3u);
  ASSERT_TRUE(st.save().has_value());
  EXPECT_EQ(testing::readFile(dir / "wishlist.json").value_or(""), testing::keptStateFile("wishlist.json"));
}

}  // namespace
}  // namespace vimbrel::server
