/*
 * Checks the name rules that tell extras, videos and subtitles apart.
 */
#include "media/kinds.h"

#include <gtest/gtest.h>

namespace vimbrel::media {
namespace {

// Words like trailer or sample count after a dot or a dash, or as the whole name; deleted, scene
// and clip need the dash. A number of up to two digits may follow, so trailer123 is no extra. The
// long s folds to s.
TEST(Kinds, ExtrasByFileName) {
  struct Case {
    const char* name;
    bool extra;
  } cases[] = {
      {"Film-trailer.mkv", true},   {"Film.Trailer 2.mkv", true},  {"Film - Deleted.mkv", true},
      {"sample.mkv", true},         {"Movie.Sample.mkv", true},    {"Movie-trailer2.mkv", true},
      {"Film.Deleted.mkv", false},  {"scene.mkv", false},          {"Film.mkv", false},
      {"Samples of Life.mkv", false}, {"Film.BLOOPERS.mkv", true}, {"Film - Clip 12.mkv", true},
      {"Film.Clip.mkv", false},     {"Trailer.mkv", true},         {"Film.trailer123.mkv", false},
      {"", false},                  {".mkv", false},               {"Film.Teaſer.mkv", true},
      {"Film - ſcene.mkv", true},   {"Film.ſcene.mkv", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isExtraFile(c.name), c.extra) << c.name;
}

// extOf keeps the dot and the case, so the checks ignore case themselves. Folder names must match
// whole: Extras2 fails.
TEST(Kinds, ExtensionsAndFolders) {
  EXPECT_EQ(extOf("a.b.MKV"), ".MKV");
  EXPECT_EQ(extOf("noext"), "");
  EXPECT_TRUE(isVideoExt(".MKV"));
  EXPECT_TRUE(isVideoExt(".mpeg"));
  EXPECT_FALSE(isVideoExt(".mka"));
  EXPECT_FALSE(isVideoExt(""));
  EXPECT_TRUE(isSubExt(".SRT"));
  EXPECT_FALSE(isSubExt(".sub"));
  EXPECT_TRUE(isExtrasFolder("Behind The Scenes"));
  EXPECT_TRUE(isExtrasFolder("EXTRAS AND BONUS"));
  EXPECT_FALSE(isExtrasFolder("Season 1"));
  EXPECT_FALSE(isExtrasFolder("Extras2"));
}

}  // namespace
}  // namespace vimbrel::media
