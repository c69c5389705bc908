// The stream address's query read into a stream's options: every key's rule, and what an
// unreadable value gives.
#include "stream/opts_query.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/stream_opts.h"

namespace vimbrel::stream {
namespace {

using Query = std::vector<std::pair<std::string, std::string>>;

// With no keys at all, the burnt subtitle must come out as -1 and not 0, because 0 already names
// the first subtitle: bs=0 and no bs have to stay apart. The two strings are checked on their own
// too, since the expected value above them does not spell them out.
TEST(OptsFromQuery, NothingGivesTheDefaults) {
  const Opts o = optsFromQuery({});
  EXPECT_EQ(o, (Opts{.start = 0, .audioIndex = 0, .burnSub = -1}));
  EXPECT_EQ(o.audio, "");
  EXPECT_EQ(o.container, "");
  EXPECT_FALSE(o.softwareDecode);
}

// A number must be readable to its last character: "12s" gives the default start of 0, not 12.
// Readable but impossible values such as start=-1 or a=-1 pass through unchanged, so that a later
// step can refuse them. Speeds count only as 1.25, 1.5, 1.75 or 2, and a burn only from 0 to 63;
// others fall back to the default. One rule spans two keys: bs=2 is dropped when vc is true, as
// copied video cannot be drawn on.
TEST(OptsFromQuery, EachKeyByItsRule) {
  struct Case {
    const char* what;
    // An ordered list of pairs rather than a map, so a row can repeat a key: a=1 followed by a=3
    // must give 1.
    Query query;
    // Fields a row leaves out keep their defaults, so {} means that the value was ignored.
    Opts want;
  } cases[] = {
      {"a decimal start", {{"start", "600.500"}}, {.start = 600.5}},
      {"a whole start", {{"start", "42"}}, {.start = 42}},
      {"an exponent start", {{"start", "1e2"}}, {.start = 100}},
      {"a signed start", {{"start", "+3.25"}}, {.start = 3.25}},
      {"a negative start is kept for the refusal", {{"start", "-1"}}, {.start = -1}},
      {"an unreadable start", {{"start", "12s"}}, {}},
      {"an empty start", {{"start", ""}}, {}},
      {"an infinite start", {{"start", "inf"}}, {}},
      {"a start that is not a number", {{"start", "nan"}}, {}},
      {"a hexadecimal start", {{"start", "0x10"}}, {}},
      {"the audio position", {{"a", "2"}}, {.audioIndex = 2}},
      {"a negative audio position is kept for the refusal", {{"a", "-1"}}, {.audioIndex = -1}},
      {"a fractional audio position", {{"a", "1.5"}}, {}},
      {"an audio position beyond an int", {{"a", "99999999999"}}, {}},
      {"a double sign", {{"a", "+-1"}}, {}},
      {"vc 1", {{"vc", "1"}}, {.videoCopy = true}},
      {"vc t", {{"vc", "t"}}, {.videoCopy = true}},
      {"vc T", {{"vc", "T"}}, {.videoCopy = true}},
      {"vc TRUE", {{"vc", "TRUE"}}, {.videoCopy = true}},
      {"vc true", {{"vc", "true"}}, {.videoCopy = true}},
      {"vc True", {{"vc", "True"}}, {.videoCopy = true}},
      {"vc tRUE is false", {{"vc", "tRUE"}}, {}},
      {"vc yes is false", {{"vc", "yes"}}, {}},
      {"vc 0", {{"vc", "0"}}, {}},
      {"tm true", {{"tm", "true"}}, {.tonemap = true}},
      {"tm on is false", {{"tm", "on"}}, {}},
      {"the audio mode as it is", {{"ac", "ac3s"}}, {.audio = "ac3s"}},
      {"an unknown audio mode as it is", {{"ac", "opus"}}, {.audio = "opus"}},
      {"ts", {{"fmt", "ts"}}, {.container = "ts"}},
      {"mkv", {{"fmt", "mkv"}}, {.container = "mkv"}},
      {"mp4 is the default", {{"fmt", "mp4"}}, {}},
      {"TS is not ts", {{"fmt", "TS"}}, {}},
      {"a height", {{"h", "360"}}, {.height = 360}},
      {"an unreadable height", {{"h", "720p"}}, {}},
      {"speed 1.25", {{"sp", "1.25"}}, {.speed = 1.25}},
      {"speed 1.50", {{"sp", "1.50"}}, {.speed = 1.5}},
      {"speed 1.75", {{"sp", "1.75"}}, {.speed = 1.75}},
      {"speed 2", {{"sp", "2"}}, {.speed = 2}},
      {"speed 1.3 is normal", {{"sp", "1.3"}}, {}},
      {"speed 1 is normal", {{"sp", "1"}}, {}},
      {"speed 0.5 is normal", {{"sp", "0.5"}}, {}},
      {"speed 2.01 is normal", {{"sp", "2.01"}}, {}},
      {"burn 0", {{"bs", "0"}}, {.burnSub = 0}},
      {"burn 63", {{"bs", "63"}}, {.burnSub = 63}},
      {"burn 64", {{"bs", "64"}}, {}},
      {"burn -1", {{"bs", "-1"}}, {}},
      {"burn -2", {{"bs", "-2"}}, {}},
      {"an unreadable burn", {{"bs", "x"}}, {}},
      {"burn 2 with the video copied draws nothing", {{"bs", "2"}, {"vc", "true"}}, {.videoCopy = true}},
      {"burn 2 with the video encoded", {{"bs", "2"}, {"vc", "false"}}, {.burnSub = 2}},
      {"the first of a key counts", {{"a", "1"}, {"a", "3"}}, {.audioIndex = 1}},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, and the row's text tells which rule broke.
  for (const Case& c : cases) {
    EXPECT_EQ(optsFromQuery(c.query), c.want) << c.what;
  }
}

}  // namespace
}  // namespace vimbrel::stream
