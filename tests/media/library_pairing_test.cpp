// Moved and renamed files: the pairing rule on its own, and as the scan uses it.
#include <gtest/gtest.h>

#include "library_testing.h"

namespace vimbrel::media {
namespace {

using libtest::LibraryFixture;
using libtest::setModTime;
using libtest::writeFile;

// Checks how a vanished record is matched to a new one, first by calling paired() on records from
// mk(), then with real files renamed between two calls of Scan(). Records are candidates when they
// have the same size above 0 and durations less than a second apart; mk()'s defaults make all its
// records so unless a case changes them. Among several candidates the file name decides, then the
// modification second, and anything still open or claimed twice stays unpaired. The scan reports
// pairs of old and new ID through onMoved. It also remembers records lost in earlier passes, so a
// file may reappear later and still pair.
Item mk(const std::string& id, const std::string& path, std::int64_t size = 1000, double duration = 60,
        std::int64_t mod = 1700000000) {
  auto i = std::make_shared<Info>();
  i->ID = id;
  i->Path = path;
  i->Size = size;
  i->Duration = duration;
  i->ModTime = mod;
  return i;
}

TEST(Paired, Stages) {
  struct Case {
    const char* what;
    // The limit on durations excludes a full second: 60 and 60.999 pair, 60 and 61 do not.
    std::vector<Item> gone, fresh;
    // Each pair is the vanished ID, then the new one. When two candidates share the name, the
    // second decides: with 500 wanted, c at 500 wins over b at 499. That search covers every
    // candidate, so d wins at 500 under another name when the two namesakes have 1 and 2.
    Moves want;
  } cases[] = {
      {"one candidate", {mk("a", "/m/Film.mkv")}, {mk("b", "/m/Film (2001).mkv")}, {{"a", "b"}}},
      {"durations just under a second apart", {mk("a", "/m/x.mkv", 1000, 60)}, {mk("b", "/m/y.mkv", 1000, 60.999)}, {{"a", "b"}}},
      {"durations a second apart", {mk("a", "/m/x.mkv", 1000, 60)}, {mk("b", "/m/y.mkv", 1000, 61)}, {}},
      {"another size", {mk("a", "/m/x.mkv", 1000)}, {mk("b", "/m/y.mkv", 1001)}, {}},
      {"size 0 never pairs", {mk("a", "/m/x.mkv", 0)}, {mk("b", "/m/y.mkv", 0)}, {}},
      {"two copies, neither named alike", {mk("a", "/m/Film.mkv")}, {mk("b", "/m/Copy 1.mkv"), mk("c", "/m/Copy 2.mkv")}, {}},
      {"the name picks, letter case aside",
       {mk("a", "/old/Film.mkv")},
       {mk("b", "/new/FILM.MKV"), mk("c", "/new/Other.mkv")},
       {{"a", "b"}}},
      {"case folding, not lower case: a final sigma",
       {mk("a", "/old/ΚΑΛΟΣ.mkv")},
       {mk("b", "/new/καλος.mkv"), mk("c", "/new/Other.mkv")},
       {{"a", "b"}}},
      {"the same name twice: the modification second picks",
       {mk("a", "/old/Film.mkv", 1000, 60, 500)},
       {mk("b", "/one/Film.mkv", 1000, 60, 499), mk("c", "/two/Film.mkv", 1000, 60, 500)},
       {{"a", "c"}}},
      {"the same name and second twice", {mk("a", "/old/Film.mkv", 1000, 60, 500)},
       {mk("b", "/one/Film.mkv", 1000, 60, 500), mk("c", "/two/Film.mkv", 1000, 60, 500)},
       {}},
      {"the second is looked for among all candidates",
       {mk("a", "/old/Film.mkv", 1000, 60, 500)},
       {mk("b", "/one/Film.mkv", 1000, 60, 1), mk("c", "/two/Film.mkv", 1000, 60, 2), mk("d", "/m/Renamed.mkv", 1000, 60, 500)},
       {{"a", "d"}}},
      {"one new file claimed by two vanished ones pairs with neither",
       {mk("a", "/m/One.mkv"), mk("b", "/m/Two.mkv")},
       {mk("c", "/m/Three.mkv")},
       {}},
      {"two vanished files, two new ones of other sizes",
       {mk("a", "/m/One.mkv", 1000), mk("b", "/m/Two.mkv", 2000)},
       {mk("d", "/n/Two.mkv", 2000), mk("c", "/n/One.mkv", 1000)},
       {{"a", "c"}, {"b", "d"}}},
      {"nothing fresh", {mk("a", "/m/One.mkv")}, {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(paired(c.gone, c.fresh), c.want) << c.what;
}

TEST(LibraryMoves, ARenameWithinAFolderReachesOnMoved) {
  LibraryFixture f;
  writeFile(f.at("Film/Film.mkv"), 1000);
  writeFile(f.at("Film/Other.mkv"), 2000);
  auto lib = f.make();
  std::vector<Moves> calls;
  f.changes.onMoved = [&](const Moves& m) { calls.push_back(m); };
  lib->Scan();
  // In the first pass every file is new and none has vanished, so there is nothing to pair.
  EXPECT_TRUE(calls.empty());
  // The new path is probed as a new file, so its report must be set before the scan. A slightly
  // different length shows that durations need not be equal.
  f.probe.duration(f.at("Film/Film (2001).mkv"), 60.5);
  std::filesystem::rename(f.at("Film/Film.mkv"), f.at("Film/Film (2001).mkv"));
  lib->Scan();
  ASSERT_EQ(calls.size(), 1u);
  // The extra parentheses keep the preprocessor from splitting the macro's argument at the comma
  // inside the braces.
  EXPECT_EQ(calls[0], (Moves{{idFor(f.at("Film/Film.mkv")), idFor(f.at("Film/Film (2001).mkv"))}}));
  EXPECT_EQ(lib->Get(idFor(f.at("Film/Film.mkv"))), nullptr);
  EXPECT_NE(lib->Get(idFor(f.at("Film/Film (2001).mkv"))), nullptr);
  lib->Scan();
  EXPECT_EQ(calls.size(), 1u);  // nothing moved since
}

TEST(LibraryMoves, TwoCopiesWhereOneFileVanishedStayUnpaired) {
  LibraryFixture f;
  writeFile(f.at("Film.mkv"), 1000);
  auto lib = f.make();
  bool called = false;
  f.changes.onMoved = [&](const Moves&) { called = true; };
  lib->Scan();
  std::filesystem::rename(f.at("Film.mkv"), f.at("Copy A.mkv"));
  // Both new files have the vanished one's 1000 bytes and neither is called Film.mkv, so the name
  // cannot choose between them.
  std::filesystem::copy_file(f.at("Copy A.mkv"), f.at("Copy B.mkv"));
  lib->Scan();
  EXPECT_FALSE(called);
  EXPECT_EQ(lib->Size(), 2u);
}

TEST(LibraryMoves, AnEmptyFileNeverPairs) {
  LibraryFixture f;
  writeFile(f.at("Empty.mkv"), 0);
  auto lib = f.make();
  bool called = false;
  f.changes.onMoved = [&](const Moves&) { called = true; };
  lib->Scan();
  // Without this check the test could pass for the wrong reason: had the empty file never been
  // indexed, there would be no vanished record to pair.
  ASSERT_EQ(lib->Size(), 1u);
  std::filesystem::rename(f.at("Empty.mkv"), f.at("Renamed.mkv"));
  lib->Scan();
  EXPECT_FALSE(called);
}

TEST(LibraryMoves, AFileGoneInAnEarlierPassPairsWhenItReappears) {
  LibraryFixture f;
  const std::string film = writeFile(f.at("Film.mkv"), 1000);
  setModTime(film, 1600000000);
  auto lib = f.make();
  Moves got;
  f.changes.onMoved = [&](const Moves& m) { got = m; };
  lib->Scan();
  // The temporary folder lies outside the scanned root, so to the library the file is gone.
  std::filesystem::rename(film, f.tmp / "aside.mkv");
  lib->Scan();
  // A second pass without the file shows that the lost record outlives more than the pass that
  // missed it.
  lib->Scan();
  EXPECT_TRUE(lib->Empty());
  std::filesystem::create_directories(f.at("Moved"));
  std::filesystem::rename(f.tmp / "aside.mkv", f.at("Moved/Film.mkv"));
  lib->Scan();
  EXPECT_EQ(got, (Moves{{idFor(film), idFor(f.at("Moved/Film.mkv"))}}));

  // Back where it was: the earlier ID is no longer lost, it is simply new again, and the
  // record under the second path vanished into the lost list.
  got.clear();
  std::filesystem::rename(f.at("Moved/Film.mkv"), film);
  lib->Scan();
  EXPECT_EQ(got, (Moves{{idFor(f.at("Moved/Film.mkv")), idFor(film)}}));
}

TEST(LibraryMoves, AFileThatComesBackUnderItsOwnPathIsNotAMove) {
  LibraryFixture f;
  const std::string film = writeFile(f.at("Film.mkv"), 1000);
  auto lib = f.make();
  bool called = false;
  f.changes.onMoved = [&](const Moves&) { called = true; };
  lib->Scan();
  std::filesystem::rename(film, f.tmp / "aside.mkv");
  lib->Scan();
  std::filesystem::rename(f.tmp / "aside.mkv", film);
  writeFile(f.at("Copy.mkv"), 1000);  // a candidate, were the lost entry still there
  // This pass finds two new files. Film.mkv must take its ID off the lost list before pairing, or
  // the lost record could be matched to Copy.mkv, which has the same size.
  lib->Scan();
  EXPECT_FALSE(called);
  EXPECT_EQ(lib->Size(), 2u);
}

}  // namespace
}  // namespace vimbrel::media
