// What a stream's log lines say of an item: a private item by its id, with its path and
// file name gone from FFmpeg's words; any other by its title, FFmpeg's words only trimmed.
#include <gtest/gtest.h>

#include <string>

#include "server/playback/stream_run.h"
#include "server/private/scrub.h"

namespace vimbrel::server {
namespace {

TEST(StreamLog, APrivateItemIsNamedByItsIdOnly) {
  media::Info item;
  item.ID = "0123456789abcdef";
  item.Title = "Holiday";
  item.Path = "/home/me/Private/holiday 2026.mkv";
  const std::string words =
      "[matroska @ 0x55] /home/me/Private/holiday 2026.mkv: Invalid data\n"
      "Error opening input file holiday 2026.mkv.\n";
  struct Case {
    bool isPrivate;
    const char* name;
    std::string words;
  } cases[] = {
      {true, "0123456789abcdef",
       "[matroska @ 0x55] 0123456789abcdef: Invalid data\nError opening input file 0123456789abcdef."},
      {false, "Holiday",
       "[matroska @ 0x55] /home/me/Private/holiday 2026.mkv: Invalid data\n"
       "Error opening input file holiday 2026.mkv."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(logName(item, c.isPrivate), c.name) << c.isPrivate;
    EXPECT_EQ(scrub(item, words, c.isPrivate), c.words) << c.isPrivate;
  }
}

}  // namespace
}  // namespace vimbrel::server
