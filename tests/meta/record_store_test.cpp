// The records store: meta.json, the copies for the answers, forgetting.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <limits>

#include "meta/bases.h"
#include "meta/record_store.h"
#include "meta/records_testing.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace vimbrel::meta {
namespace {

using testing::TempDir;

using testing::fileText;
using testing::writeFile;

// The smallest ordinary record: a title, the current version and a fixed `fetched`. The exact file
// text expected below depends on these values.
Meta film(std::string title, std::string poster = {}) {
  Meta m;
  m.title = std::move(title);
  m.poster = std::move(poster);
  m.v = metaVersion;
  m.fetched = 100;
  return m;
}

// Holds only the folder and the paths. Each test makes its own RecordStore, because a store reads
// its file when it is made and several tests must prepare that file first or open it a second
// time.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(dir / "art/small"); }
  std::string metaPath() const { return dir / "meta.json"; }
  std::string art() const { return dir / "art"; }
  TempDir dir;
};

TEST_F(StoreTest, WritesCompactSortedPrivateAndReadsItBack) {
  {
    // The inner block ends the first store before the file is looked at, so what follows rests on
    // the file alone.
    RecordStore s(metaPath(), art());
    // Put in the opposite of key order, so the sorted file below is not just the order of
    // insertion.
    put(s, "show:the office", film("The Office"));
    put(s, "movie:heat:1995", film("Heat"));
    ASSERT_TRUE(s.save());
    // The two puts do not count towards the generation; the save does.
    EXPECT_EQ(s.generation(), 1u);
  }
  // The whole text is compared, so a new metaVersion, or a member that starts being written when
  // empty, must be changed here too.
  EXPECT_EQ(fileText(metaPath()),
            R"({"movie:heat:1995":{"title":"Heat","v":7,"fetched":100},"show:the office":{"title":"The Office","v":7,"fetched":100}})");
  struct stat st {};
  ASSERT_EQ(::stat(metaPath().c_str(), &st), 0);
  // The mask leaves out the file type bits. 0600 means that only the owner can read or write the
  // file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  RecordStore again(metaPath(), art());
  EXPECT_EQ(all(again).size(), 2u);
  EXPECT_EQ(again.record("movie:heat:1995")->title, "Heat");
}

TEST_F(StoreTest, AMissingOrCorruptFileLeavesTheStoreEmpty) {
  // Bytes that do not parse as JSON are kept in a copy beside the file. Valid JSON of another
  // shape gives no copy: `[1,2]` just leaves the store empty. In the last case the text for a year
  // and the bare 5 cost only their own records, so one of three remains.
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t records;
    bool copyKept;
  } cases[] = {
      {"none", "", 0, false},
      {"not JSON", "{\"movie:x:0\":{\"title\":", 0, true},
      {"not an object", "[1,2]", 0, false},
      {"binary", std::string("\x00\xff\x10", 3), 0, true},
      // One record of the wrong shape is dropped; the others stay.
      {"one bad record", R"({"movie:a:0":{"title":"A","fetched":1},"movie:b:0":{"year":"x"},"movie:c:0":5})", 1, false},
  };
  for (const Case& c : cases) {
    // Both files go before each case, or a copy kept by an earlier one would be counted for this
    // one.
    std::filesystem::remove(metaPath());
    std::filesystem::remove(metaPath() + ".unreadable");
    // Empty bytes stand for no file at all, not for a file of no length.
    if (!c.bytes.empty()) writeFile(metaPath(), c.bytes);
    RecordStore s(metaPath(), art());
    EXPECT_EQ(all(s).size(), c.records) << c.name;
    EXPECT_EQ(std::filesystem::exists(metaPath() + ".unreadable"), c.copyKept) << c.name;
  }
}

TEST_F(StoreTest, RecordsNeverStoreTheAnswersOwnMembers) {
  writeFile(metaPath(), R"({"movie:a:0":{"title":"A","ratedBy":"imdb","top":3,"fetched":1}})");
  RecordStore s(metaPath(), art());
  // `ratedBy` and `top` are filled only for answers, so values for them in the file are ignored
  // while the title beside them is read.
  EXPECT_EQ(s.record("movie:a:0")->ratedBy, "");
  EXPECT_EQ(s.record("movie:a:0")->top, 0);
}

TEST_F(StoreTest, TitlesAreCopiesForTheAnswers) {
  RecordStore s("", art());
  Meta show = film("The Office");
  show.certAt = 5;
  show.tmdb = 2316;
  show.cert = "TV-14";
  show.imdb = "tt0386676";
  show.episodes["1-1"] = {"Pilot", "The first.", "2005-03-24", 8.1};
  put(s, "show:the office", show);
  Meta gone;
  gone.missing = true;
  put(s, "movie:nowhere:0", gone);

  auto titles = s.titles();
  ASSERT_EQ(titles.size(), 1u);  // no missing records
  Meta& t = titles.at("show:the office");
  // The copies leave out what an answer does not need: certAt and tmdb are zeroed while the label
  // itself stays, and an episode keeps only its air date.
  EXPECT_EQ(t.certAt, 0);
  EXPECT_EQ(t.tmdb, 0);
  EXPECT_EQ(t.cert, "TV-14");
  EXPECT_EQ(*json::encode(t.episodes), R"({"1-1":{"aired":"2005-03-24"}})");
  // Changing the copy must not reach the store, episodes included; a shallow copy would fail the
  // checks below.
  t.episodes["1-1"].title = "changed";
  t.title = "changed";
  EXPECT_EQ(s.record("show:the office")->title, "The Office");
  EXPECT_EQ(s.record("show:the office")->episodes.at("1-1").title, "Pilot");

  // The full episode record, and the IMDb id.
  auto ep = s.episodeOf("show:the office", 1, 1);
  ASSERT_TRUE(ep);
  EXPECT_EQ(ep->overview, "The first.");
  // An episode the series lacks and a series without a record both give an empty result, not an
  // error.
  EXPECT_FALSE(s.episodeOf("show:the office", 1, 2));
  EXPECT_FALSE(s.episodeOf("show:dark", 1, 1));
  EXPECT_EQ(s.imdb("show:the office"), "tt0386676");
  EXPECT_EQ(s.imdb("show:dark"), "");
}

TEST_F(StoreTest, ForgetDropsRecordsAndTheArtNoOtherRecordNames) {
  for (const char* name : {"shared.jpg", "own.jpg", "photo.jpg", "other.jpg"}) writeFile(dir / ("art/" + std::string(name)), "x");
  // A scaled copy is named by its width, the picture's name and a further ".jpg", so one picture
  // can have several. Forgetting own.jpg has to find both the 480 and the 200 one.
  for (const char* name : {"480_own.jpg.jpg", "200_own.jpg.jpg", "480_shared.jpg.jpg"}) writeFile(dir / ("art/small/" + std::string(name)), "x");
  writeFile(dir / "outside.jpg", "x");
  RecordStore s(metaPath(), art());
  // A shares its poster with B, while the backdrop and the cast photo are its own. Only the last
  // two may be deleted.
  Meta a = film("A", "shared.jpg");
  a.backdrop = "own.jpg";
  a.cast = {{"x", "", "photo.jpg"}};
  a.card = "../outside.jpg";  // never a file outside the art folder
  put(s, "movie:a:0", a);
  put(s, "movie:b:0", film("B", "shared.jpg"));
  put(s, "movie:c:0", film("C", "other.jpg"));

  s.forget({"movie:a:0", "movie:nothing:0"});
  EXPECT_EQ(all(s).count("movie:a:0"), 0u);
  // One call counts once, however many keys it is given; the key without a record is passed over.
  EXPECT_EQ(s.generation(), 1u);
  EXPECT_EQ(TempDir::namesIn(art()), (std::set<std::string>{"other.jpg", "shared.jpg", "small"}));
  EXPECT_EQ(TempDir::namesIn(dir / "art/small"), (std::set<std::string>{"480_shared.jpg.jpg"}));
  EXPECT_TRUE(std::filesystem::exists(dir / "outside.jpg"));
  // forget() writes the file itself; no save() was called here.
  EXPECT_EQ(fileText(metaPath()).find("movie:a:0"), std::string::npos);
  EXPECT_NE(fileText(metaPath()).find("movie:b:0"), std::string::npos);
}

TEST_F(StoreTest, ForgettingKeysWithoutRecordsWritesNothing) {
  RecordStore s(metaPath(), art());
  put(s, "movie:b:0", film("B"));
  s.forget({"movie:nothing:0"});
  s.forget({});
  // The put does not raise the generation, so 0 shows that neither call counted as a change.
  EXPECT_EQ(s.generation(), 0u);
  EXPECT_FALSE(std::filesystem::exists(metaPath()));
}

// A record that cannot be encoded (a rating JSON cannot carry) must not turn meta.json
// into an empty file when another record is forgotten.
TEST_F(StoreTest, ForgetKeepsTheFileWhenTheRecordsCannotBeEncoded) {
  RecordStore s(metaPath(), art());
  put(s, "movie:a:0", film("A"));
  put(s, "movie:b:0", film("B"));
  ASSERT_TRUE(s.save());
  const std::string before = fileText(metaPath());
  // JSON has no way to write NaN, so from here on encoding the records fails as a whole, though
  // only B is affected.
  s.change([](Records& items) { items["movie:b:0"].rating = std::numeric_limits<double>::quiet_NaN(); });
  s.forget({"movie:a:0"});
  EXPECT_EQ(all(s).count("movie:a:0"), 0u);
  // Memory and file now differ: the old file still holds A, and a store opened on it would have
  // that record again. That is preferred to losing every record.
  EXPECT_EQ(fileText(metaPath()), before);
}

TEST_F(StoreTest, ForgetMissingDropsOnlyMissingRecordsInMemory) {
  RecordStore s(metaPath(), art());
  put(s, "movie:b:0", film("B"));
  Meta gone;
  gone.missing = true;
  put(s, "movie:gone:0", gone);
  s.forgetMissing();
  EXPECT_EQ(all(s).size(), 1u);
  EXPECT_EQ(all(s).count("movie:b:0"), 1u);
  // Unlike forget(), this neither raises the generation nor writes the file. The missing records
  // are gone from the file only after a later write.
  EXPECT_EQ(s.generation(), 0u);
  EXPECT_FALSE(std::filesystem::exists(metaPath()));
}

TEST_F(StoreTest, AWriteThatFailsIsAnError) {
  RecordStore s(dir / "no-such-folder/meta.json", art());
  // save() does not create the parent folder. It reports the failure and the record stays in
  // memory.
  put(s, "movie:b:0", film("B"));
  EXPECT_FALSE(s.save());
}

TEST(Bases, ThePublicServicesOrTheEnvironmentsOverride) {
  ::unsetenv("VIMBREL_SERVICE_TMDB");
  ::setenv("VIMBREL_SERVICE_TVMAZE", "http://127.0.0.1:9/tv/", 1);
  // The environment is read during this call, so the override can be removed right after it and
  // does not reach other tests in the process.
  Bases b = Bases::fromServices();
  ::unsetenv("VIMBREL_SERVICE_TVMAZE");
  EXPECT_EQ(b.tmdb, "https://api.themoviedb.org/3");
  EXPECT_EQ(b.tmdbImage, "https://image.tmdb.org/t/p");
  // The slash at the end of the override is cut off, because request paths begin with one of their
  // own.
  EXPECT_EQ(b.tvmaze, "http://127.0.0.1:9/tv");
  EXPECT_EQ(b.wikipedia, "https://en.wikipedia.org");
  EXPECT_EQ(b.wikidata, "https://www.wikidata.org");
}

}  // namespace
}  // namespace vimbrel::meta
