// The command lines of the pictures the server keeps, argument for argument: where a
// thumbnail is taken and how an HDR source is brought to standard range, which stretch a
// seek time falls in, and the reduced artwork.
#include "stream/picture_args.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace vimbrel::stream {
namespace {

using Args = std::vector<std::string>;

const std::string kToneMapped =
    "scale=640:-2,zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,"
    "zscale=t=bt709:m=bt709:r=tv,format=yuv420p";

media::Info film(double duration, const char* hdr = "", const char* path = "/m/film.mkv") {
  media::Info i;
  i.Path = path;
  i.Duration = duration;
  i.Video = media::Stream{.Codec = "hevc", .Width = 3840, .Height = 2160, .HDR = hdr};
  return i;
}

TEST(ThumbArgs, FifteenPercentInAndTheWidth) {
  EXPECT_EQ(thumbArgs(film(3600), 640), (Args{"-ss", "540.00", "-i", "/m/film.mkv", "-frames:v", "1", "-vf",
                                              "scale=640:-2", "-q:v", "3", "-f", "image2"}));
  struct Case {
    double duration;
    const char* seek;
  } cases[] = {
      {100, "15.00"},
      {7, "1.05"},
      {1000.2, "150.03"},
      {0, "0.00"},
      {-20, "0.00"},  // a record without a length
      {std::numeric_limits<double>::quiet_NaN(), "0.00"},
      {std::numeric_limits<double>::infinity(), "0.00"},
  };
  for (const Case& c : cases) EXPECT_EQ(thumbArgs(film(c.duration), 640)[1], c.seek) << c.duration;
  EXPECT_EQ(thumbArgs(film(60), kLargeThumbWidth)[7], "scale=1920:-2");
}

TEST(ThumbArgs, EveryHdrKindIsToneMappedStandardVideoIsNot) {
  struct Case {
    const char* hdr;
    std::string filter;
  } cases[] = {
      {"", "scale=640:-2"},
      {"hdr10", kToneMapped},
      {"hlg", kToneMapped},
      {"dv", kToneMapped},  // the thumbnail never uses libplacebo
  };
  for (const Case& c : cases) EXPECT_EQ(thumbArgs(film(60, c.hdr), 640)[7], c.filter) << c.hdr;
  media::Info soundOnly = film(60);
  soundOnly.Video.reset();
  EXPECT_EQ(thumbArgs(soundOnly, 640)[7], "scale=640:-2");
}

TEST(ThumbArgs, ARelativePathIsNeverAProtocolOrAnOption) {
  EXPECT_EQ(thumbArgs(film(60, "", "pipe:1"), 640)[3], "./pipe:1");
  EXPECT_EQ(frameArgs("-x.mkv", 0)[4], "./-x.mkv");
  EXPECT_EQ(reducedArtArgs("concat:a|b", "200")[1], "./concat:a|b");
}

TEST(FrameStretch, TheTimeHeldToTheItemThenTensOfSeconds) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double t, duration;
    std::int64_t want;
  } cases[] = {
      {1234.9, 7200, 123},
      {99999, 100, 10},  // the length divided by ten
      {105, 100, 10},
      {9.99, 100, 0},
      {10, 100, 1},
      {-5, 100, 0},
      {0, 0, 0},
      {nan, 100, 0},
      {inf, 100, 0},
      {-inf, 100, 0},
      {50, nan, 0},  // a record without a length
      {50, -1, 0},
      {1e300, 1e300, 1'000'000'000'000},  // a file that claims any length
  };
  for (const Case& c : cases) EXPECT_EQ(frameStretch(c.t, c.duration), c.want) << c.t << " of " << c.duration;
}

TEST(FrameArgs, InexactSeekToTheStretchesStart) {
  EXPECT_EQ(frameArgs("/m/film.mkv", 123), (Args{"-noaccurate_seek", "-ss", "1230", "-i", "/m/film.mkv", "-frames:v",
                                                 "1", "-vf", "scale=320:-2", "-q:v", "5", "-f", "image2"}));
  EXPECT_EQ(frameArgs("/m/film.mkv", 0)[2], "0");
}

TEST(ReducedArtArgs, TheWidthAndTheQuality) {
  EXPECT_EQ(reducedArtArgs("/d/art/0123456789abcdef.jpg", "480"),
            (Args{"-i", "/d/art/0123456789abcdef.jpg", "-vf", "scale=480:-2", "-frames:v", "1", "-q:v", "4", "-f",
                  "image2"}));
}

}  // namespace
}  // namespace vimbrel::stream
