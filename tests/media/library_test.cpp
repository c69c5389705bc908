// The index: IDs, the path rule, lookups and their order, roots and skip folders, and
// the single flight of Scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "library_testing.h"
#include "media/unicode.h"
#include "support/files.h"
#include "support/log_capture.h"

namespace vimbrel::media {
namespace {

using namespace std::chrono_literals;
using libtest::FakeProbe;
using libtest::Gate;
using libtest::LibraryFixture;
using libtest::pathsOf;
using libtest::writeFile;
using libtest::cacheOf;
using libtest::entry;

TEST(IdFor, FirstEightBytesOfTheSha1InLowerHex) {
  // SHA-1("abc") = a9993e364706816aba3e25717850c26c9cd0d89d
  EXPECT_EQ(idFor("abc"), "a9993e364706816a");
  EXPECT_EQ(idFor("/media/Film.mkv").size(), 16u);
  // No case folding and no cleaning: another spelling is another item.
  EXPECT_NE(idFor("/media/Film.mkv"), idFor("/media/film.mkv"));
  EXPECT_NE(idFor("/media/Film.mkv"), idFor("/media//Film.mkv"));
}

TEST(UnderAny, WholeElementsCaseCountingBothSidesCleaned) {
  struct Case {
    std::vector<std::string> folders;
    std::string path;
    bool under;
  } cases[] = {
      {{"/media"}, "/media", true},  // a folder lies under itself
      {{"/media"}, "/media/Film.mkv", true},
      {{"/media/"}, "/media/a/b/Film.mkv", true},
      {{"/media"}, "/mediaX/Film.mkv", false},  // whole elements only
      {{"/media"}, "/Media/Film.mkv", false},   // letter case counts
      {{"/media/films/.."}, "/media/x.mkv", true},
      {{"/media"}, "/media/../etc/passwd", false},
      {{"/media"}, "/media//a/./Film.mkv", true},
      {{"/"}, "/anything/at/all", true},
      {{"/a", "/b"}, "/b/c", true},
      {{}, "/media/x", false},
      {{"/media"}, "media/x", false},  // a relative path is not under an absolute folder
      {{"films"}, "films/x.mkv", true},
      {{"."}, "../x.mkv", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(underAny(c.folders, c.path), c.under) << c.path << " under " << (c.folders.empty() ? "" : c.folders[0]);
  }
}

TEST(LibraryLookups, ListByLowerCaseTitleThenId) {
  LibraryFixture f;
  writeFile(f.cache, cacheOf({
                         entry("/m/b.mkv", "00000000000000b0", "Beta"),
                         entry("/m/a.mkv", "00000000000000a0", "alpha"),
                         entry("/m/s2.mkv", "0000000000000002", "Same"),
                         entry("/m/s1.mkv", "0000000000000001", "same"),
                         // Unicode lower case: both are "äpfel", so the ID decides.
                         entry("/m/u2.mkv", "00000000000000f2", "ÄPFEL"),
                         entry("/m/u1.mkv", "00000000000000f1", "äpfel"),
                     }));
  auto lib = f.make({"/m"});
  std::vector<std::string> ids;
  for (const Item& i : lib->List()) ids.push_back(i->ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"00000000000000a0", "00000000000000b0", "0000000000000001",
                                           "0000000000000002", "00000000000000f1", "00000000000000f2"}));
  // All holds the same records, in any order; sorted by listedBefore they are List.
  std::vector<Item> all = lib->All();
  std::sort(all.begin(), all.end(), [](const Item& a, const Item& b) {
    return Library::listedBefore(uni::lower(a->Title), *a, uni::lower(b->Title), *b);
  });
  EXPECT_EQ(all, lib->List());
}

TEST(LibraryLookups, GetUnderEmptySizeRoots) {
  LibraryFixture f;
  auto empty = f.make({"/m"});
  EXPECT_TRUE(empty->Empty());
  EXPECT_EQ(empty->Size(), 0u);
  EXPECT_EQ(empty->Get("0000000000000001"), nullptr);

  writeFile(f.cache, cacheOf({entry("/m/films/a.mkv", "0000000000000001", "A"),
                              entry("/m/shows/b.mkv", "0000000000000002", "B"),
                              entry("/other/c.mkv", "0000000000000003", "C")}));
  auto lib = f.make({"/m", "/other"});
  EXPECT_FALSE(lib->Empty());
  EXPECT_EQ(lib->Size(), 3u);
  EXPECT_EQ(lib->Roots(), (std::vector<std::string>{"/m", "/other"}));
  ASSERT_NE(lib->Get("0000000000000002"), nullptr);
  EXPECT_EQ(lib->Get("0000000000000002")->Path, "/m/shows/b.mkv");
  // The stored record itself is handed out, not a copy.
  EXPECT_EQ(lib->Get("0000000000000002").get(), lib->Get("0000000000000002").get());
  EXPECT_EQ(pathsOf(lib->Under({"/m"})), (std::vector<std::string>{"/m/films/a.mkv", "/m/shows/b.mkv"}));
  EXPECT_EQ(pathsOf(lib->Under({"/m/films/", "/other"})), (std::vector<std::string>{"/m/films/a.mkv", "/other/c.mkv"}));
  EXPECT_TRUE(lib->Under({"/m/film"}).empty());
  EXPECT_TRUE(lib->Under({}).empty());
}

TEST(LibraryRoots, SetRootsMovesItemsIntoLostAndAReappearancePairs) {
  LibraryFixture f;
  writeFile(f.tmp / "one/Film.2001.mkv", 5000);
  writeFile(f.tmp / "two/Other.mkv", 7000);
  auto lib = f.make({f.tmp / "one", f.tmp / "two"});
  Moves got;
  f.changes.onMoved = [&](const Moves& m) { got = m; };
  lib->Scan();
  ASSERT_EQ(lib->Size(), 2u);
  const std::string oldID = idFor(f.tmp / "one/Film.2001.mkv");

  lib->SetRoots({f.tmp / "two"});
  EXPECT_EQ(lib->Roots(), (std::vector<std::string>{f.tmp / "two"}));
  EXPECT_EQ(pathsOf(lib->List()), (std::vector<std::string>{f.tmp / "two/Other.mkv"}));

  // The file turns up under the remaining root: it is the same film, moved.
  std::filesystem::rename(f.tmp / "one/Film.2001.mkv", f.tmp / "two/Film.2001.mkv");
  lib->Scan();
  const std::string newID = idFor(f.tmp / "two/Film.2001.mkv");
  EXPECT_EQ(got, (Moves{{oldID, newID}}));
  EXPECT_EQ(f.probe.calls(f.tmp / "two/Film.2001.mkv"), 1);
}

TEST(LibraryRoots, SetSkipDropsWithoutPairing) {
  LibraryFixture f;
  writeFile(f.at("private/Secret.mkv"), 5000);
  writeFile(f.at("Public.mkv"), 6000);
  auto lib = f.make();
  Moves got;
  f.changes.onMoved = [&](const Moves& m) { got = m; };
  lib->Scan();
  ASSERT_EQ(lib->Size(), 2u);

  lib->SetSkip({f.at("private")});
  EXPECT_EQ(pathsOf(lib->List()), (std::vector<std::string>{f.at("Public.mkv")}));
  lib->Scan();  // the skipped folder is not walked
  EXPECT_EQ(lib->Size(), 1u);

  // Dropped, not lost: the same file elsewhere is a new item, not a move.
  std::filesystem::rename(f.at("private/Secret.mkv"), f.at("Secret.mkv"));
  lib->Scan();
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(lib->Size(), 2u);
}

TEST(LibraryScan, TwoRequestsDuringAPassMakeOneRepeatAndReturnAtOnce) {
  LibraryFixture f;
  writeFile(f.at("Film.mkv"), 1000);
  Gate release;
  f.probe.gate([&](const std::string&) { release.wait(); });
  // Counts the listings of the root: only the scanning task lists folders.
  struct CountedPasses : libtest::FakeFiles {
    using FakeFiles::FakeFiles;
    Result<std::vector<DirEntry>> readDir(const std::string& dir) override {
      if (dir == root) ++passes;
      return FakeFiles::readDir(dir);
    }
    std::string root;
    int passes = 0;
  } files(f.probe);
  files.root = f.root;
  auto lib = f.make({}, files);

  std::thread first([&] { lib->Scan(); });
  f.probe.waitStarted(1);
  EXPECT_TRUE(lib->Scanning());
  EXPECT_TRUE(lib->Reading());
  EXPECT_EQ(lib->Progress(), (std::pair<std::int64_t, std::int64_t>{0, 1}));
  for (int k = 0; k < 2; ++k) {
    auto call = std::async(std::launch::async, [&] { lib->Scan(); });
    EXPECT_EQ(call.wait_for(10s), std::future_status::ready) << "a Scan during a pass must return at once";
  }
  release.open();
  first.join();
  EXPECT_EQ(files.passes, 2);
  EXPECT_FALSE(lib->Scanning());
  EXPECT_FALSE(lib->Reading());
  // The repeat pass had nothing to probe.
  EXPECT_EQ(lib->Progress(), (std::pair<std::int64_t, std::int64_t>{0, 0}));
  EXPECT_EQ(f.probe.total(), 1);
}

TEST(LibraryScan, ARequestWhileThePassIsEndingIsNotLost) {
  LibraryFixture f;
  writeFile(f.at("Film.mkv"), 1000);
  auto lib = f.make();
  int passes = 0;
  vimbrel::testing::LogCapture log;
  bool once = false;
  // The scan has found no request for a repeat and has not yet let go of the flag: a
  // request now finds it taken, so it must be the scanner that runs its pass.
  LibraryTestAccess::onEnding(*lib, [&] {
    if (once) return;
    once = true;
    auto call = std::async(std::launch::async, [&] { lib->Scan(); });
    ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
  });
  lib->Scan();
  for (const auto& line : log.lines()) passes += line.starts_with("library: ") ? 1 : 0;
  EXPECT_EQ(passes, 2);
  EXPECT_FALSE(lib->Scanning());
}

TEST(LibraryScan, TheLockIsNotHeldWhileProbingOrCallingOnMoved) {
  LibraryFixture f;
  writeFile(f.at("a/Film.mkv"), 1000);
  auto lib = f.make();
  // A writer inside the probe and inside the moves told: either would wait forever on a held lock.
  f.probe.gate([&](const std::string&) {
    auto call = std::async(std::launch::async, [&] { lib->SetSkip({}); });
    EXPECT_EQ(call.wait_for(10s), std::future_status::ready);
  });
  lib->Scan();
  ASSERT_EQ(lib->Size(), 1u);
  std::filesystem::rename(f.at("a/Film.mkv"), f.at("a/Film (2001).mkv"));
  bool called = false;
  f.changes.onMoved = [&](const Moves& m) {
    called = true;
    auto call = std::async(std::launch::async, [&] { lib->SetSkip({}); });
    EXPECT_EQ(call.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_NE(lib->Get(m.begin()->second), nullptr);
  };
  lib->Scan();
  EXPECT_TRUE(called);
}

TEST(LibraryScan, ReadersDuringPassesSeeWholeRecords) {
  LibraryFixture f;
  for (int i = 0; i < 20; ++i) writeFile(f.at("d" + std::to_string(i % 4) + "/Film " + std::to_string(i) + ".mkv"), 100 + i);
  auto lib = f.make();
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      for (const Item& i : lib->List()) {
        ASSERT_EQ(i->ID.size(), 16u);
        const Item again = lib->Get(i->ID);
        EXPECT_TRUE(again == nullptr || again->Path.starts_with(f.root));
      }
      (void)lib->Under({f.at("d1")});
      (void)lib->Progress();
    }
  });
  for (int pass = 0; pass < 6; ++pass) {
    writeFile(f.at("d" + std::to_string(pass % 4) + "/Film " + std::to_string(pass) + ".mkv"), 500 + pass);
    std::filesystem::remove(f.at("d" + std::to_string((pass + 10) % 4) + "/Film " + std::to_string(pass + 10) + ".mkv"));
    lib->Scan();
  }
  stop = true;
  reader.join();
  EXPECT_EQ(lib->Size(), 14u);
}

// The index file as an older name reader left it: Arrival without the year of its
// folder. The pass that reads the names anew tells the records before and after, once.
TEST(LibraryScan, RecordsNamedAnewAreToldOnceBeforeTheIndexFileKeepsThem) {
  LibraryFixture f;
  const std::string arrival = writeFile(f.at("Arrival (2016)/Arrival.mkv"), 100);
  const std::string untitled = writeFile(f.at("Untitled.mkv"), 100);
  writeFile(f.cache, cacheOf({entry(arrival, idFor(arrival), "Arrival", 100), entry(untitled, idFor(untitled), "Untitled", 100)}));
  std::vector<std::vector<Renamed>> told;
  std::vector<std::string> cacheTitles;
  auto lib = f.make();
  f.changes.onRenamed = [&](const std::vector<Renamed>& r) {
    told.push_back(r);
    // The index file still holds the old names while the others follow.
    cacheTitles.push_back(vimbrel::testing::readFile(f.cache).value_or(""));
  };
  lib->Scan();
  ASSERT_EQ(told.size(), 1u);
  ASSERT_EQ(told[0].size(), 1u);
  const Renamed& r = told[0][0];
  EXPECT_EQ(r.before->Path, arrival);
  EXPECT_EQ(r.before->Year, 0);
  EXPECT_EQ(r.after->Title, "Arrival");
  EXPECT_EQ(r.after->Year, 2016);
  EXPECT_EQ(r.after.get(), lib->Get(idFor(arrival)).get());
  EXPECT_EQ(cacheTitles[0].find(R"("year":2016)"), std::string::npos);

  lib->Scan();
  EXPECT_EQ(told.size(), 1u);
  // A restart reads the new names from the index file: nothing is named anew.
  lib.reset();
  auto again = f.make();
  f.changes.onRenamed = [&](const std::vector<Renamed>& r) { told.push_back(r); };
  again->Scan();
  EXPECT_EQ(told.size(), 1u);
  EXPECT_EQ(again->Get(idFor(arrival))->Year, 2016);
}

}  // namespace
}  // namespace vimbrel::media
