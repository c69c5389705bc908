// The cache file: what loads, what is refused, when it is written and how.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/json.hpp>

#include "base/text.h"
#include "library_testing.h"
#include "support/files.h"
#include "support/log_capture.h"

namespace vimbrel::media {
namespace {

using libtest::cacheOf;
using libtest::entry;
using libtest::inodeOf;
using libtest::LibraryFixture;
using libtest::pathsOf;
using libtest::writeFile;

// Writes a cache text to the fixture's path, builds a Library over it and checks what the index
// holds; then lets Scan() run and checks what came back to disk. The file must stand there before
// make(), because the library starts reading it when it is made. A load takes the whole array or
// nothing, while null entries are passed over. Scan() saves when records changed, when the file is
// missing or when an earlier save failed. Inode numbers and the fixture's probe counts show that
// neither a write nor a probe happened without need.
TEST(LibraryCache, MalformedFilesGiveAnEmptyIndexWithoutAMessage) {
  // A valid record stands beside the bad part in many of the cases, so an empty index proves that
  // one fault refuses the whole file, not just the entry that has it.
  const std::string good = entry("/m/a.mkv", "0000000000000001", "A");
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"garbage", "\x01\x02 not json at all {["},
      {"empty file", ""},
      {"an object", R"({"path":"/m/a.mkv"})"},
      {"a number", "42"},
      {"cut short", cacheOf({good}).substr(0, 60)},
      {"an entry that is a text", "[" + good + R"(,"entry"])"},
      {"a path that is a number", R"([{"path":5,"info":{"id":"0000000000000002","title":"B"}},)" + good + "]"},
      {"an info that is a list", R"([{"path":"/m/b.mkv","info":[1,2]},)" + good + "]"},
      {"a size that is a text", R"([{"path":"/m/b.mkv","info":{"id":"0000000000000002","size":"big"}},)" + good + "]"},
      {"a side that is an object", R"([{"path":"/m/b.mkv","info":{"id":"0000000000000002"},"side":{"n":"x"}},)" + good + "]"},
      {"a side file with a text time", R"([{"path":"/m/b.mkv","info":{"id":"0000000000000002"},"side":[{"n":"x","m":"now"}]},)" + good + "]"},
      {"deep nesting", std::string(100000, '[') + std::string(100000, ']')},
      {"a comma at the end", "[" + good + ",]"},
      {"a comma at the start", "[," + good + "]"},
      {"two commas", "[" + good + ",," + good + "]"},
      {"two entries without a comma", "[" + good + " " + good + "]"},
      {"no closing bracket", "[" + good},
      {"something after the array", "[" + good + "] []"},
      {"a brace for a bracket", "[" + good + "}"},
      {"a text never closed", R"([{"path":"/m/a.mkv)"},
  };
  for (const Case& c : cases) {
    LibraryFixture f;
    writeFile(f.cache, c.text);
    // Capturing starts before make(), so a message logged during the load would be caught.
    vimbrel::testing::LogCapture log;
    auto lib = f.make({"/m"});
    // Empty() has to come before the look at the log: it waits for the loading thread, and without
    // that wait the log could be empty only because nothing had been read yet.
    EXPECT_TRUE(lib->Empty()) << c.what;
    EXPECT_TRUE(log.lines().empty()) << c.what;
  }
}

TEST(LibraryCache, TextsHoldingBracketsCommasAndQuotesLoad) {
  LibraryFixture f;
  writeFile(f.cache, " [\n" + entry(R"(/m/a \"],[{\\.mkv)", "0000000000000001", R"(A \", \"x)") + " , null ,\t" +
                         entry("/m/b.mkv", "0000000000000002", "B") + "]\n");
  auto lib = f.make({"/m"});
  ASSERT_EQ(lib->Size(), 2u);
  const Item a = lib->Get("0000000000000001");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Path, "/m/a \"],[{\\.mkv");
  EXPECT_EQ(a->Title, "A \", \"x");
}

// The three blocks share one list and change it as they go, so their order matters: the first
// loads it intact, the second appends a repeated ID, the third spoils an entry.
TEST(LibraryCache, ALargeFileLoadsWholeOrNotAtAll) {
  std::vector<std::string> entries;
  for (int i = 0; i < 3000; ++i) {
    // Sixteen hex digits and the closing NUL; the last index, 2999, becomes 0000000000000bb7.
    char id[17];
    std::snprintf(id, sizeof id, "%016x", i);
    entries.push_back(entry("/m/" + std::to_string(i) + ".mkv", id, "T" + std::to_string(i)));
  }
  {
    LibraryFixture f;
    writeFile(f.cache, cacheOf(entries));
    auto lib = f.make({"/m"});
    EXPECT_EQ(lib->Size(), 3000u);
    const Item last = lib->Get("0000000000000bb7");
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->Path, "/m/2999.mkv");
  }
  {
    // A later entry of the same ID wins, as when reading in order.
    LibraryFixture f;
    // The list now has 3001 entries but still 3000 different IDs, and the record from /m/0.mkv
    // gives way to this one.
    entries.push_back(entry("/m/again.mkv", "0000000000000000", "Again"));
    writeFile(f.cache, cacheOf(entries));
    auto lib = f.make({"/m"});
    EXPECT_EQ(lib->Size(), 3000u);
    EXPECT_EQ(lib->Get("0000000000000000")->Path, "/m/again.mkv");
  }
  {
    LibraryFixture f;
    // A year given as text is enough to refuse the file. The entry sits well inside the list, so
    // good records both before and after it must be dropped.
    entries[1700] = R"({"path":"/m/bad.mkv","info":{"id":"x","year":"1999"}})";
    writeFile(f.cache, cacheOf(entries));
    EXPECT_TRUE(f.make({"/m"})->Empty());
  }
}

// The file is read on a thread of its own: readers wait for its records, and folders set
// to skip while it is read (as the server does right after making the library) leave the
// index as they do when set after the read.
TEST(LibraryCache, ReadersSeeTheLoadedIndexAndASkipSetDuringTheLoadHolds) {
  std::vector<std::string> entries;
  for (int i = 0; i < 2000; ++i) {
    char id[17];
    std::snprintf(id, sizeof id, "%016x", i);
    // Odd numbers go to the private folder and even ones to the open folder, 1000 each, so the
    // skip must leave exactly half.
    entries.push_back(entry((i % 2 ? "/m/private/" : "/m/open/") + std::to_string(i) + ".mkv", id, "T"));
  }
  for (const bool afterRead : {false, true}) {
    SCOPED_TRACE(afterRead ? "skip set after the read" : "skip set at once");
    LibraryFixture f;
    writeFile(f.cache, cacheOf(entries));
    auto lib = f.make({"/m"});
    // Size() waits for the load, so in this run the skip meets a finished index. The other run
    // asks nothing first, and SetSkip may arrive while the file is still being read.
    if (afterRead) {
      EXPECT_EQ(lib->Size(), 2000u);
      EXPECT_GE(lib->Generation(), 1u);
    }
    const std::uint64_t before = afterRead ? lib->Generation() : 0;
    lib->SetSkip({"/m/private"});
    EXPECT_GT(lib->Generation(), before);
    EXPECT_EQ(lib->Size(), 1000u);
    EXPECT_EQ(lib->Get("0000000000000001"), nullptr);
    ASSERT_NE(lib->Get("0000000000000002"), nullptr);
    EXPECT_EQ(lib->Get("0000000000000002")->Path, "/m/open/2.mkv");
  }
}

TEST(LibraryCache, AMissingOrUnreadableFileGivesAnEmptyIndex) {
  LibraryFixture f;
  EXPECT_TRUE(f.make()->Empty());
  // On Linux a folder can be opened for reading and only the read itself fails, so this is a
  // different failure from a file that is absent.
  std::filesystem::create_directories(f.cache);  // a folder where the file should be
  EXPECT_TRUE(f.make()->Empty());
}

TEST(LibraryCache, EntriesAreFiledUnderTheirStoredIdAndNullInfoIsSkipped) {
  LibraryFixture f;
  // Three shapes that are passed over: an entry whose info is null, a bare null, and an entry
  // without info. Unlike a value of the wrong type, they do not cost the good entry after them.
  writeFile(f.cache, R"([{"path":"/m/skipped.mkv","info":null},null,{"path":"/m/x.mkv"},)" +
                         entry("/m/a.mkv", "00000000000000aa", "A") + "]");
  auto lib = f.make({"/m"});
  ASSERT_EQ(lib->Size(), 1u);
  const Item a = lib->Get("00000000000000aa");  // not idFor("/m/a.mkv")
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Path, "/m/a.mkv");
  EXPECT_EQ(a->Title, "A");
  EXPECT_EQ(a->Size, 1000);
}

TEST(LibraryCache, AnEmptyArrayIsAnEmptyLibraryRewrittenByTheFirstPassThatChangesSomething) {
  LibraryFixture f;
  writeFile(f.cache, "[]");
  auto lib = f.make();
  EXPECT_TRUE(lib->Empty());
  lib->Scan();  // nothing found, nothing changed
  EXPECT_EQ(vimbrel::testing::readFile(f.cache), "[]");
  writeFile(f.at("Film.mkv"), 100);
  lib->Scan();
  auto text = vimbrel::testing::readFile(f.cache);
  ASSERT_TRUE(text);
  auto parsed = json::parse(*text);
  ASSERT_TRUE(parsed);
  ASSERT_TRUE(parsed->is_array());
  EXPECT_EQ(parsed->as_array().size(), 1u);
}

TEST(LibraryCache, RoundTripKeepsRecordsAndIdsAndProbesNothingAgain) {
  LibraryFixture f;
  writeFile(f.at("Film (1999)/Film.1999.mkv"), 100);
  writeFile(f.at("Show/Season 2/Show.S02E03.mkv"), 200);
  // A length of its own, set before the scan, so the comparison below would notice a duration lost
  // on the way through the file.
  f.probe.duration(f.at("Show/Season 2/Show.S02E03.mkv"), 1234.5);
  std::vector<Item> before;
  {
    auto lib = f.make();
    lib->Scan();
    before = lib->List();
  }
  ASSERT_EQ(before.size(), 2u);
  struct stat st{};
  ASSERT_EQ(::stat(f.cache.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A save renames a new file over the old one. Both exist until then, so a rewrite would show as
  // another inode number.
  const ino_t written = st.st_ino;

  auto lib = f.make();
  const std::vector<Item> after = lib->List();
  ASSERT_EQ(after.size(), before.size());
  // The two libraries hold separate records, so the values are compared and not the pointers.
  // Matching by index also requires List() to give the same order after a load.
  for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(*after[i], *before[i]) << before[i]->Path;
  lib->Scan();
  // One probe for each file, both made by the first library; the second finds sizes and times
  // unchanged.
  EXPECT_EQ(f.probe.total(), 2);
  EXPECT_EQ(inodeOf(f.cache), written);  // nothing changed: not written again
  for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(*lib->List()[i], *before[i]);
}

TEST(LibraryCache, TheFileIsCompactEntriesOfPathInfoAndNoEmptySide) {
  LibraryFixture f;
  writeFile(f.at("Film.mkv"), 100);
  auto lib = f.make();
  lib->Scan();
  auto text = vimbrel::testing::readFile(f.cache);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find('\n'), std::string::npos);
  auto parsed = json::parse(*text);
  ASSERT_TRUE(parsed && parsed->is_array() && parsed->as_array().size() == 1);
  const auto& e = parsed->as_array()[0].as_object();
  EXPECT_EQ(e.size(), 2u);  // "path" and "info"; no "side" when there is none
  EXPECT_EQ(e.at("path").as_string(), f.at("Film.mkv"));
  EXPECT_EQ(e.at("info").as_object().at("id").as_string(), idFor(f.at("Film.mkv")));
  EXPECT_FALSE(e.at("info").as_object().contains("path"));
}

TEST(LibraryCache, AMissingFileIsWrittenEvenWhenNothingChanged) {
  LibraryFixture f;
  writeFile(f.at("Film.mkv"), 100);
  auto lib = f.make();
  lib->Scan();
  // With the film unchanged, the missing file is the only reason left for the next pass to write.
  std::filesystem::remove(f.cache);
  lib->Scan();
  EXPECT_TRUE(std::filesystem::exists(f.cache));
  EXPECT_EQ(f.probe.total(), 1);
}

TEST(LibraryCache, AFailedWriteIsLoggedAndTriedAgain) {
  LibraryFixture f;
  writeFile(f.at("Film.mkv"), 100);
  std::filesystem::create_directories(f.cache);  // a folder where the file should be: the rename fails
  auto lib = f.make();
  {
    vimbrel::testing::LogCapture log;
    lib->Scan();
    bool saw = false;
    for (const auto& l : log.lines()) saw = saw || l.starts_with("save library cache: ");
    EXPECT_TRUE(saw);
  }
  // A stale file now stands there; the pass changes nothing but still owes the write.
  std::filesystem::remove(f.cache);
  // Putting a file here matters: if none stood there, the pass would write simply because it was
  // missing, and the owed write would go untested.
  writeFile(f.cache, "[]");
  lib->Scan();
  auto text = vimbrel::testing::readFile(f.cache);
  ASSERT_TRUE(text);
  auto parsed = json::parse(*text);
  ASSERT_TRUE(parsed && parsed->is_array());
  EXPECT_EQ(parsed->as_array().size(), 1u);
  // The failed save did not cost the index its record, so the second pass had no need to probe the
  // film.
  EXPECT_EQ(f.probe.total(), 1);
}

TEST(LibraryCache, PathsAndSidecarNamesThatAreNotUtf8KeepTheirBytes) {
  LibraryFixture f;
  // Items under a root that cannot be read stay as they are, so a pass writes them back
  // exactly as loaded.
  const std::string path = "/unplugged/Film \xff.mkv";
  // JSON text cannot carry the byte ff, so "path" holds the replacement character and "pathHex"
  // the real bytes. A sidecar does the same with "n" and "nHex"; its "s", "m" and "l" load as
  // Size, ModTime and Lang.
  const std::string hexPath = text::hexLower(path);
  writeFile(f.cache, R"([{"path":"/unplugged/Film \ufffd.mkv","pathHex":")" + hexPath +
                         R"(","info":{"id":"00000000000000ab","title":"Film","size":5},"side":[{"n":"Film \ufffd.srt","nHex":"46696c6d20ff2e737274","s":10,"m":20,"l":"he"}]}])");
  {
    auto lib = f.make({"/unplugged"});
    const Item item = lib->Get("00000000000000ab");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Path, path);
    ASSERT_EQ(item->side.size(), 1u);
    EXPECT_EQ(item->side[0].Name, "Film \xff.srt");
    EXPECT_EQ(item->side[0].Lang, "he");
    // Removing the file forces the pass to write it, so the second library reads the writer's own
    // output and not the text composed above.
    std::filesystem::remove(f.cache);
    lib->Scan();
  }
  auto again = f.make({"/unplugged"});
  const Item item = again->Get("00000000000000ab");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->Path, path);
  ASSERT_EQ(item->side.size(), 1u);
  EXPECT_EQ(item->side[0].Name, "Film \xff.srt");
  EXPECT_EQ(item->side[0].Size, 10);
  EXPECT_EQ(item->side[0].ModTime, 20);
}

TEST(LibraryCache, ABrokenHexFallsBackToThePathText) {
  LibraryFixture f;
  // "zz1" fails as hex twice over, by its letters and by its odd length. The entry is kept all the
  // same, under the plain path.
  writeFile(f.cache, R"([{"path":"/m/a.mkv","pathHex":"zz1","info":{"id":"0000000000000001"}}])");
  auto lib = f.make({"/m"});
  const Item item = lib->Get("0000000000000001");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->Path, "/m/a.mkv");
}

TEST(LibraryCache, NoCachePathMeansNoFile) {
  LibraryFixture f;
  writeFile(f.at("Film.mkv"), 100);
  Library lib({f.root}, "", f.files);
  vimbrel::testing::LogCapture log;
  lib.Scan();
  EXPECT_EQ(lib.Size(), 1u);
  for (const auto& l : log.lines()) EXPECT_FALSE(l.starts_with("save library cache")) << l;
}

}  // namespace
}  // namespace vimbrel::media
