// The stream address a plan names reads back, through the stream route's own reading of
// its query, into the options the plan meant.
#include "server/playback/stream_address.h"

#include <gtest/gtest.h>

#include <string>

#include "http/path.h"
#include "stream/opts_query.h"
#include "support/stream_opts.h"

namespace vimbrel::server {
namespace {

// Crosses five plans with speeds, burns, containers, starts and audio indexes, 3360 addresses in
// all, and compares the options parsed from each with a separately built expectation. Without a
// '?' the check fails but the run goes on: npos + 1 wraps to 0, so the whole address is parsed.
stream::Opts readBack(const std::string& address) {
  const std::size_t q = address.find('?');
  EXPECT_NE(q, std::string::npos) << address;
  return stream::optsFromQuery(http::parseQuery(address.substr(q + 1)));
}

TEST(StreamAddress, ReadsBackIntoThePlannedOptions) {
  // The audio "flac & more" must arrive whole, though a bare '&' would end the value in a query.
  const stream::Plan plans[] = {
      {.mode = "remux", .videoCopy = true, .audio = "copy"},
      {.mode = "remux", .videoCopy = true, .audio = "aac", .height = 0, .tonemap = false},
      {.mode = "transcode", .videoCopy = false, .audio = "aac", .height = 360},
      {.mode = "transcode", .videoCopy = false, .audio = "ac3", .height = 1080, .tonemap = true},
      {.mode = "transcode", .videoCopy = false, .audio = "flac & more", .height = 480},
  };
  // 1 and 1.3 are expected back as 0, the others unchanged.
  const double speeds[] = {0, 1, 1.25, 1.3, 1.5, 1.75, 2};
  // A plan that copies the video expects -1 for each of these, so burn 5 reads back as 5 only when
  // transcoding.
  const int burns[] = {-1, 0, 5, 63};
  const char* containers[] = {"", "mp4", "ts", "mkv"};
  // These fractions are exact in binary, so comparing doubles for equality is sound.
  const double starts[] = {0, 12.125, 600.5};
  const int audios[] = {0, 3};
  for (const auto& plan : plans) {
    for (double speed : speeds) {
      for (int burn : burns) {
        // A std::string makes the == tests below compare text, not pointers; "mp4" is expected
        // back as "".
        for (const std::string container : containers) {
          for (double start : starts) {
            for (int audio : audios) {
              const std::string address = streamAddress("0123456789abcdef", audio, plan, burn, container, speed, start);
              const stream::Opts want{
                  .start = start,
                  .audioIndex = audio,
                  .videoCopy = plan.videoCopy,
                  .audio = plan.audio,
                  .height = plan.height,
                  .tonemap = plan.tonemap,
                  .burnSub = plan.videoCopy ? -1 : burn,
                  .container = container == "ts" || container == "mkv" ? container : "",
                  .speed = speed == 1 || speed == 1.3 ? 0 : speed,
              };
              EXPECT_EQ(readBack(address), want) << address;
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace vimbrel::server
