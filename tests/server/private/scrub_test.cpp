// The scrubber of FFmpeg's words: every name a message gives a private item's file by
// becomes the item's ID, longest name first at each place, and the ID written in is
// never matched again.
#include <gtest/gtest.h>

#include <string>

#include "server/private/scrub.h"

namespace vimbrel::server {
namespace {

media::Info itemAt(const std::string& path, const std::string& id) {
  media::Info item;
  item.ID = id;
  item.Path = path;
  return item;
}

TEST(Scrub, EveryNameOfAPrivateFileBecomesItsId) {
  const std::string id = "0123456789abcdef";
  struct Case {
    const char* path;
    const char* message;
    const char* want;
  } cases[] = {
      // The file as a Windows path names it, each of its four names.
      {"D:\\Private\\Holiday.mkv", "  D:\\Private\\Holiday.mkv: Invalid data\n", "0123456789abcdef: Invalid data"},
      {"D:\\Private\\Holiday.mkv", "open D:/Private/Holiday.mkv failed", "open 0123456789abcdef failed"},
      {"D:\\Private\\Holiday.mkv", "Holiday.mkv: moov atom not found; Holiday, stream 0",
       "0123456789abcdef: moov atom not found; 0123456789abcdef, stream 0"},
      // The same on this system: a slash path, its file name and its stem.
      {"/media/Private/Holiday.mkv",
       "[matroska @ 0x5] /media/Private/Holiday.mkv: Invalid data\nError opening Holiday.mkv (Holiday)\n",
       "[matroska @ 0x5] 0123456789abcdef: Invalid data\nError opening 0123456789abcdef (0123456789abcdef)"},
      // A name that ends in a dot and one without an extension.
      {"/media/Private/clip", "clip: no such file /media/Private/clip",
       "0123456789abcdef: no such file 0123456789abcdef"},
      // A file name that starts with a dot has no extension to drop.
      {"/media/Private/.hidden", "x .hidden hidden", "x 0123456789abcdef hidden"},
      // A short stem matches where it stands, never inside the ID put in before it
      // (which holds "1" itself), and the longer file name wins over it.
      {"/media/Private/1.mkv", "1.mkv frame=1 /media/Private/1.mkv",
       "0123456789abcdef frame=0123456789abcdef 0123456789abcdef"},
      {"/media/Private/a.mkv", "a.mkv: a", "0123456789abcdef: 0123456789abcdef"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(scrub(itemAt(c.path, id), c.message, true), c.want);
  }
}

TEST(Scrub, AMainItemsMessageIsOnlyTrimmed) {
  EXPECT_EQ(scrub(itemAt("/media/films/Heat.mkv", "fedcba9876543210"), "\t/media/films/Heat.mkv: bad \n", false),
            "/media/films/Heat.mkv: bad");
}

TEST(Scrub, TheNamesOfAPathAreEachGivenOnce) {
  EXPECT_EQ(namesOf("/m/Holiday.mkv"), (std::vector<std::string>{"/m/Holiday.mkv", "Holiday.mkv", "Holiday"}));
  EXPECT_EQ(namesOf("D:\\P\\Holiday.mkv"),
            (std::vector<std::string>{"D:\\P\\Holiday.mkv", "D:/P/Holiday.mkv", "Holiday.mkv", "Holiday"}));
  EXPECT_EQ(namesOf(""), std::vector<std::string>{});
}

}  // namespace
}  // namespace vimbrel::server
