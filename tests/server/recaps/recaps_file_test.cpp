// recaps.json and recaps.times.json as kept under tests/data/state: the videos found per
// query and their fetch times, written by the cache's encoding (the bytes Recaps saves),
// read back by its decoding (what Recaps loads) and written again unchanged.
#include <gtest/gtest.h>

#include "server/recaps/recap_cache.h"
#include "support/state_files.h"

namespace vimbrel::server {
namespace {

constexpr std::int64_t kNow = 1'700'000'000;

RecapCache found() {
  RecapCache c;
  c.entries["Dark season 1"] = {
      {{"abc123DEF_-", "Dark Season 1 Recap | Everything <you> need & more", "Netflix",
        "https://i.ytimg.com/vi/abc123DEF_-/mqdefault.jpg"},
       {"zzz", "שעת האפס – סיכום", "ערוץ", ""}},
      kNow - 3600};
  c.entries["The Bear season 2"] = {{}, kNow - 86'400};
  c.entries["Andor season 1"] = {{{"q1", "Andor recap", "", "https://i.ytimg.com/vi/q1/mqdefault.jpg"}}, kNow};
  return c;
}

TEST(RecapsStateFiles, TheCachesEncodingWritesTheKeptBytes) {
  auto files = found().encode();
  ASSERT_TRUE(files);
  testing::expectStateFile("recaps.json", files->first);
  testing::expectStateFile("recaps.times.json", files->second);
}

TEST(RecapsStateFiles, TheKeptBytesDecodeAndEncodeUnchanged) {
  RecapCache c;
  c.decode(testing::keptStateFile("recaps.json"), testing::keptStateFile("recaps.times.json"), kNow);
  ASSERT_EQ(c.entries.size(), 3u);
  auto files = c.encode();
  ASSERT_TRUE(files);
  EXPECT_EQ(files->first, testing::keptStateFile("recaps.json"));
  EXPECT_EQ(files->second, testing::keptStateFile("recaps.times.json"));
}

}  // namespace
}  // namespace vimbrel::server
