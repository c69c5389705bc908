// The walk and one pass: what is indexed, what is probed again, what stays when folders
// or files cannot be read, links, folder loops and names that are not UTF-8.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <cstring>
#include <thread>

#include "library_testing.h"
#include "support/log_capture.h"

namespace vimbrel::media {
namespace {

using libtest::cacheOf;
using libtest::entry;
using libtest::FakeFiles;
using libtest::FakeProbe;
using libtest::inodeOf;
using libtest::LibraryFixture;
using libtest::pathsOf;
using libtest::setModTime;
using libtest::writeFile;
using vimbrel::testing::LogCapture;

bool logged(LogCapture& log, const std::string& line) {
  const auto lines = log.lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool loggedStarting(LogCapture& log, const std::string& prefix) {
  for (const auto& l : log.lines()) {
    if (l.starts_with(prefix)) return true;
  }
  return false;
}

TEST(LibraryWalk, IndexesVideosButNotExtrasSamplesOrOtherFiles) {
  LibraryFixture f;
  for (const char* name : {"Movie (2001)/Movie.2001.mkv", "Movie (2001)/Movie.Sample.mkv", "Movie (2001)/Movie-trailer2.mkv",
                           "Movie (2001)/Extras/Interview.mkv", "Movie (2001)/Behind The Scenes/Making.mkv",
                           "Movie (2001)/Film.Deleted.mkv", "Movie (2001)/notes.txt", "Movie (2001)/Movie.2001.MP4",
                           "Show/Season 1/Show.S01E02.mkv", "sample/Whatever.mkv", "noext"}) {
    writeFile(f.at(name), 100);
  }
  setModTime(f.at("Movie (2001)/Movie.2001.mkv"), 1700000000, 900000000);
  auto lib = f.make();
  lib->Scan();
  EXPECT_EQ(pathsOf(lib->List()),
            (std::vector<std::string>{f.at("Movie (2001)/Film.Deleted.mkv"), f.at("Movie (2001)/Movie.2001.MP4"),
                                      f.at("Movie (2001)/Movie.2001.mkv"), f.at("Show/Season 1/Show.S01E02.mkv")}));
  const Item film = lib->Get(idFor(f.at("Movie (2001)/Movie.2001.mkv")));
  ASSERT_NE(film, nullptr);
  EXPECT_EQ(film->ID, idFor(f.at("Movie (2001)/Movie.2001.mkv")));
  EXPECT_EQ(film->Folder, "Movie (2001)");
  EXPECT_EQ(film->Size, 100);
  EXPECT_EQ(film->ModTime, 1700000000);  // the fraction dropped
  EXPECT_EQ(film->Title, "Movie");
  EXPECT_EQ(film->Year, 2001);
  EXPECT_EQ(film->Container, "mkv");  // from the probe
  const Item episode = lib->Get(idFor(f.at("Show/Season 1/Show.S01E02.mkv")));
  ASSERT_NE(episode, nullptr);
  EXPECT_EQ(episode->Season, 1);
  EXPECT_EQ(episode->Episode, 2);
  EXPECT_EQ(episode->Folder, "Season 1");
}

TEST(LibraryWalk, TheRootAsConfiguredIsCleanedIntoThePath) {
  LibraryFixture f;
  writeFile(f.at("a/Film.mkv"), 100);
  auto lib = f.make({f.root + "//a/../a/./"});
  lib->Scan();
  ASSERT_EQ(lib->Size(), 1u);
  EXPECT_NE(lib->Get(idFor(f.at("a/Film.mkv"))), nullptr);
}

TEST(LibraryWalk, AFileUnderTwoRootsIsOneItemProbedOnce) {
  LibraryFixture f;
  writeFile(f.at("films/Film.mkv"), 100);
  auto lib = f.make({f.root, f.at("films")});
  lib->Scan();
  EXPECT_EQ(lib->Size(), 1u);
  EXPECT_EQ(f.probe.total(), 1);
}

TEST(LibraryScanPass, ProbesOnlyWhenTheSizeOrTheWholeSecondChanges) {
  LibraryFixture f;
  const std::string film = writeFile(f.at("Film.mkv"), 100);
  setModTime(film, 1700000000, 100000000);
  auto lib = f.make();
  lib->Scan();
  ASSERT_EQ(f.probe.calls(film), 1);
  const Item first = lib->Get(idFor(film));

  struct Step {
    const char* what;
    std::int64_t sec;
    long nsec;
    std::size_t size;
    int probes;  // after the step
  } steps[] = {
      {"nothing changed", 1700000000, 100000000, 100, 1},
      {"a new time within the same second", 1700000000, 999999999, 100, 1},
      {"another second", 1700000001, 0, 100, 2},
      {"another size", 1700000001, 0, 200, 3},
  };
  for (const Step& s : steps) {
    writeFile(film, s.size);
    setModTime(film, s.sec, s.nsec);
    lib->Scan();
    EXPECT_EQ(f.probe.calls(film), s.probes) << s.what;
    const Item now = lib->Get(idFor(film));
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->ModTime, s.sec) << s.what;
    EXPECT_EQ(now->Size, static_cast<std::int64_t>(s.size)) << s.what;
  }
  // An unchanged pass stores nothing: the record handed out before is the one kept.
  lib->Scan();
  const Item a = lib->Get(idFor(film));
  lib->Scan();
  EXPECT_EQ(a.get(), lib->Get(idFor(film)).get());
  EXPECT_NE(first.get(), a.get());
}

TEST(LibraryScanPass, AVanishedFileLeavesTheIndex) {
  LibraryFixture f;
  writeFile(f.at("a/One.mkv"), 100);
  writeFile(f.at("a/Two.mkv"), 200);
  auto lib = f.make();
  lib->Scan();
  ASSERT_EQ(lib->Size(), 2u);
  std::filesystem::remove(f.at("a/Two.mkv"));
  lib->Scan();
  EXPECT_EQ(pathsOf(lib->List()), (std::vector<std::string>{f.at("a/One.mkv")}));
}

TEST(LibraryScanPass, AnUnreadableRootKeepsItsItemsAndIsLogged) {
  LibraryFixture f;
  const std::string other = f.tmp / "other";
  writeFile(f.at("Film.mkv"), 100);
  writeFile(other + "/Gone.mkv", 100);
  auto lib = f.make({f.root, other});
  lib->Scan();
  ASSERT_EQ(lib->Size(), 2u);

  // The drive is unplugged: its root cannot be listed, so nothing of it is taken as gone,
  // while a file that really vanished from the readable root is.
  std::filesystem::rename(f.root, f.tmp / "unplugged");
  std::filesystem::remove(other + "/Gone.mkv");
  LogCapture log;
  lib->Scan();
  EXPECT_TRUE(logged(log, "scan: a folder could not be opened (what was found in it stays): " +
                              std::string(std::strerror(ENOENT))))
      << (log.lines().empty() ? "" : log.lines().front());
  EXPECT_EQ(pathsOf(lib->List()), (std::vector<std::string>{f.at("Film.mkv")}));

  std::filesystem::rename(f.tmp / "unplugged", f.root);
  lib->Scan();
  EXPECT_EQ(lib->Size(), 1u);
  EXPECT_EQ(f.probe.total(), 2);  // back as it was: nothing probed again
}

TEST(LibraryScanPass, AnUnreadableSubfolderKeepsItsItemsWithoutALogLine) {
  LibraryFixture f;
  writeFile(f.at("locked/Inside.mkv"), 100);
  writeFile(f.at("locked/deeper/Deep.mkv"), 100);
  writeFile(f.at("Outside.mkv"), 100);
  // One folder that stops being listable, as when its permissions change.
  struct LockedFolder : FakeFiles {
    using FakeFiles::FakeFiles;
    Result<std::vector<DirEntry>> readDir(const std::string& dir) override {
      if (locked && dir == folder) return fail("open " + dir + ": permission denied");
      return FakeFiles::readDir(dir);
    }
    std::string folder;
    bool locked = false;
  } files(f.probe);
  files.folder = f.at("locked");
  auto lib = f.make({}, files);
  lib->Scan();
  ASSERT_EQ(lib->Size(), 3u);

  files.locked = true;
  std::filesystem::remove(f.at("locked/Inside.mkv"));
  LogCapture log;
  lib->Scan();
  EXPECT_EQ(lib->Size(), 3u);
  EXPECT_FALSE(loggedStarting(log, "scan:"));
}

TEST(LibraryScanPass, FilesVanishingDuringThePassLoseNothing) {
  LibraryFixture f;
  const std::string listed = writeFile(f.at("Listed.mkv"), 100);
  const std::string changed = writeFile(f.at("Changed.mkv"), 100);
  // The listing still names the file, but its facts are gone by the time they are asked for.
  struct Vanishing : FakeFiles {
    using FakeFiles::FakeFiles;
    Result<std::vector<DirEntry>> readDir(const std::string& dir) override {
      auto entries = FakeFiles::readDir(dir);
      if (entries && vanishing) {
        for (DirEntry& e : *entries) {
          if (e.name == "Listed.mkv") e.facts.reset();
        }
      }
      return entries;
    }
    std::optional<FileFacts> statFile(const std::string& p) override {
      if (vanishing && p == listed) return std::nullopt;
      return FakeFiles::statFile(p);
    }
    std::string listed;
    bool vanishing = false;
  } files(f.probe);
  files.listed = listed;
  auto lib = f.make({}, files);
  lib->Scan();
  ASSERT_EQ(lib->Size(), 2u);
  const Item before = lib->Get(idFor(changed));

  files.vanishing = true;
  writeFile(changed, 300);  // changed, then gone before its probe
  f.probe.failOn(changed);
  LogCapture log;
  lib->Scan();
  EXPECT_EQ(lib->Size(), 2u);
  EXPECT_EQ(f.probe.calls(listed), 1);
  EXPECT_EQ(lib->Get(idFor(changed)).get(), before.get());  // the old record, unchanged
  EXPECT_TRUE(logged(log, "ffprobe " + changed + ": no report"));
  // Its size still differs from the record's: the next pass tries again.
  lib->Scan();
  EXPECT_EQ(f.probe.calls(changed), 3);
}

TEST(LibraryScanPass, EntriesOfUnknownTypeKeepWhatTheIndexHadUnderThem) {
  LibraryFixture f;
  writeFile(f.at("Season 1/Show.S01E01.mkv"), 100);
  writeFile(f.at("Film.mkv"), 100);
  writeFile(f.at("Other.mkv"), 100);
  // The listing names them, but their type and facts could not be learnt.
  struct UnknownTypes : FakeFiles {
    using FakeFiles::FakeFiles;
    Result<std::vector<DirEntry>> readDir(const std::string& dir) override {
      auto entries = FakeFiles::readDir(dir);
      if (entries && unknown && dir == root) {
        for (DirEntry& e : *entries) {
          if (e.name == "Season 1" || e.name == "Film.mkv") {
            e.kind = DirEntry::Kind::Other;
            e.facts.reset();
          }
        }
      }
      return entries;
    }
    std::string root;
    bool unknown = false;
  } files(f.probe);
  files.root = f.root;
  auto lib = f.make({}, files);
  lib->Scan();
  ASSERT_EQ(lib->Size(), 3u);
  files.unknown = true;
  std::filesystem::remove(f.at("Other.mkv"));
  lib->Scan();
  EXPECT_EQ(pathsOf(lib->List()), (std::vector<std::string>{f.at("Film.mkv"), f.at("Season 1/Show.S01E01.mkv")}));
  EXPECT_EQ(f.probe.total(), 3);
}

TEST(LibraryScanPass, AZeroByteVideoIsNotIndexedAndItsProbeErrorIsLogged) {
  LibraryFixture f;
  const std::string empty = writeFile(f.at("Empty.mkv"), 0);
  writeFile(f.at("Film.mkv"), 100);
  f.probe.failEmpty();
  LogCapture log;
  auto lib = f.make();
  lib->Scan();
  EXPECT_EQ(pathsOf(lib->List()), (std::vector<std::string>{f.at("Film.mkv")}));
  EXPECT_TRUE(logged(log, empty + ": no video stream"));
  EXPECT_TRUE(logged(log, "library: 1 items"));
}

TEST(LibraryWalk, LinksToFoldersAreNotFollowedLinksToFilesAre) {
  LibraryFixture f;
  const std::string elsewhere = f.tmp / "elsewhere";
  writeFile(elsewhere + "/Inside.mkv", 100);
  writeFile(f.at("Store/Target.mkv"), 4321);
  setModTime(f.at("Store/Target.mkv"), 1600000000);
  std::filesystem::create_directory_symlink(elsewhere, f.at("linked folder"));
  std::filesystem::create_symlink(f.at("Store/Target.mkv"), f.at("Link.mkv"));
  std::filesystem::create_symlink(f.tmp / "nowhere.mkv", f.at("Dangling.mkv"));
  std::filesystem::create_directory_symlink(elsewhere, f.at("Folder.mkv"));  // a link to a folder, named like a video
  auto lib = f.make();
  lib->Scan();
  EXPECT_EQ(pathsOf(lib->List()), (std::vector<std::string>{f.at("Link.mkv"), f.at("Store/Target.mkv")}));
  const Item link = lib->Get(idFor(f.at("Link.mkv")));
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->Size, 4321);  // the target's facts, not the link's
  EXPECT_EQ(link->ModTime, 1600000000);
}

// What is indexed can be streamed and a listed sidecar may be sent to any viewer: a link
// counts only when its real path lies in the library's folders and outside its skipped
// ones. The root here is itself a link, as a mount point's alias often is.
TEST(LibraryWalk, LinksLeadingOutsideTheMediaFoldersAreLeftOut) {
  LibraryFixture f;
  const std::string secret = f.tmp / "secret";
  const std::string second = f.tmp / "second";
  writeFile(secret + "/shadow", 30, 's');
  writeFile(secret + "/Film.mkv", 100);
  writeFile(second + "/Shared.mkv", 100);
  writeFile(f.at("Private/Hidden.mkv"), 100);
  writeFile(f.at("Film.mkv"), 100);
  writeFile(f.at("subs/Real.srt"), 30);
  const std::string root = f.tmp / "media link";
  std::filesystem::create_directory_symlink(f.root, root);
  const auto link = [&](const std::string& to, const std::string& name) {
    std::filesystem::create_symlink(to, f.at(name));
  };
  link(secret + "/Film.mkv", "Outside.mkv");
  link(secret + "/shadow", "Film.fr.srt");
  link("subs/Real.srt", "Film.en.srt");                    // relative, and inside
  link(second + "/Shared.mkv", "Shared.mkv");              // into another media folder
  link(f.at("Private/Hidden.mkv"), "Peek.mkv");            // into a skipped folder
  link(f.at("subs/../../secret/Film.mkv"), "Sneaky.mkv");  // out again by ".."

  LogCapture log;
  auto lib = f.make({root, second});
  lib->SetSkip({root + "/Private"});
  lib->Scan();
  EXPECT_EQ(pathsOf(lib->List()),
            (std::vector<std::string>{root + "/Film.mkv", root + "/Shared.mkv", second + "/Shared.mkv"}));
  const Item film = lib->Get(idFor(root + "/Film.mkv"));
  ASSERT_NE(film, nullptr);
  ASSERT_EQ(film->Subs.size(), 1u);
  EXPECT_EQ(film->Subs[0].Lang, "en");
  EXPECT_EQ(film->Subs[0].Path, root + "/Film.en.srt");
  EXPECT_TRUE(logged(
      log, "scan: 4 linked files lead outside the media folders and are left out (" + root + "/Film.fr.srt is one)"));

  // A link that leads out later is left out then, and what it was leaves the index.
  std::filesystem::remove(f.at("Shared.mkv"));
  link(secret + "/Film.mkv", "Shared.mkv");
  lib->Scan();
  EXPECT_EQ(pathsOf(lib->List()), (std::vector<std::string>{root + "/Film.mkv", second + "/Shared.mkv"}));
}

// A fake file system whose folders name their own identity, for loops no real tree has.
struct FakeDir {
  std::uint64_t ino;
  std::vector<DirEntry> entries;
};

DirEntry dirEntry(std::string name, std::uint64_t ino) {
  DirEntry e;
  e.name = std::move(name);
  e.kind = DirEntry::Kind::Dir;
  e.dev = 7;
  e.ino = ino;
  return e;
}

DirEntry fileEntry(std::string name, std::int64_t size = 100) {
  DirEntry e;
  e.name = std::move(name);
  e.kind = DirEntry::Kind::File;
  e.facts = FileFacts{size, 1700000000};
  return e;
}

TEST(LibraryWalk, AFolderMetAgainOnTheWayDownIsNotEntered) {
  LibraryFixture f;
  // /v/a/loop is /v/a again, /v/a/up is /v itself: both as a bind mount makes them.
  std::map<std::string, std::vector<DirEntry>> fs = {
      {"/v", {dirEntry(".", 1), dirEntry("a", 2), fileEntry("top.mkv")}},
      {"/v/a", {dirEntry(".", 2), fileEntry("film.mkv"), dirEntry("loop", 2), dirEntry("up", 1)}},
  };
  struct Looped : FakeFiles {
    Looped(FakeProbe& probe, const std::map<std::string, std::vector<DirEntry>>& fs) : FakeFiles(probe), fs(fs) {}
    Result<std::vector<DirEntry>> readDir(const std::string& dir) override {
      ++listings;
      // Every path below a loop lists like the folder it leads back to.
      std::string real = dir;
      for (bool again = true; again;) {
        again = false;
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"/v/a/loop", "/v/a"}, {"/v/a/up", "/v"}}) {
          if (real.starts_with(from)) {
            real = to + real.substr(from.size());
            again = true;
          }
        }
      }
      auto it = fs.find(real);
      if (it == fs.end()) return fail("no such folder");
      return it->second;
    }
    const std::map<std::string, std::vector<DirEntry>>& fs;
    int listings = 0;
  } files(f.probe, fs);
  auto lib = f.make({"/v"}, files);
  lib->Scan();
  EXPECT_EQ(pathsOf(lib->List()), (std::vector<std::string>{"/v/a/film.mkv", "/v/top.mkv"}));
  EXPECT_EQ(files.listings, 2);
}

TEST(LibraryWalk, AnEndlessTreeEndsAndKeepsWhatLiesTooDeep) {
  LibraryFixture f;
  // Every folder holds a video and a new folder: without a bound the walk never ends.
  std::string deep = "/v";
  for (int i = 0; i < 400; ++i) deep += "/d";
  writeFile(f.cache, cacheOf({entry(deep + "/kept.mkv", "00000000000000dd", "Kept")}));
  struct Endless : FakeFiles {
    using FakeFiles::FakeFiles;
    Result<std::vector<DirEntry>> readDir(const std::string& dir) override {
      return std::vector<DirEntry>{dirEntry("d", std::hash<std::string>{}(dir)), fileEntry("x.mkv")};
    }
  } files(f.probe);
  auto lib = f.make({"/v"}, files);
  lib->Scan();
  EXPECT_GT(lib->Size(), 200u);
  EXPECT_NE(lib->Get("00000000000000dd"), nullptr);
  EXPECT_NE(lib->Get(idFor("/v/d/d/d/x.mkv")), nullptr);
}

TEST(LibraryWalk, ABindMountLoopEnds) {
  LibraryFixture f;
  writeFile(f.at("Top.mkv"), 100);
  writeFile(f.at("a/Film.mkv"), 100);
  std::filesystem::create_directories(f.at("a/up"));
  std::filesystem::create_directories(f.at("a/self"));
  auto lib = f.make();
  std::string why;
  // In a mount namespace of the scanning thread's own, so the mounts vanish with it.
  std::thread scanner([&] {
    if (::unshare(CLONE_NEWNS) != 0) {
      why = std::string("unshare: ") + std::strerror(errno);
      return;
    }
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(f.root.c_str(), f.at("a/up").c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(f.at("a").c_str(), f.at("a/self").c_str(), nullptr, MS_BIND, nullptr) != 0) {
      why = std::string("mount: ") + std::strerror(errno);
      return;
    }
    lib->Scan();
    ::umount2(f.at("a/self").c_str(), MNT_DETACH);
    ::umount2(f.at("a/up").c_str(), MNT_DETACH);
  });
  scanner.join();
  if (!why.empty()) GTEST_SKIP() << "needs root for a bind mount: " << why;
  EXPECT_EQ(pathsOf(lib->List()), (std::vector<std::string>{f.at("Top.mkv"), f.at("a/Film.mkv")}));
}

TEST(LibraryWalk, NamesThatAreNotUtf8RoundTripThroughTheCache) {
  LibraryFixture f;
  const std::string folder = f.at("Dir \xff");
  const std::string film = writeFile(folder + "/Film \xfe\xc3.mkv", 100);
  writeFile(f.at("Plain.mkv"), 100);
  {
    auto lib = f.make();
    lib->Scan();
    ASSERT_EQ(lib->Size(), 2u);
    const Item item = lib->Get(idFor(film));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Path, film);
    EXPECT_EQ(item->Folder, "Dir \xef\xbf\xbd");  // as the JSON form writes it
    lib->Scan();
  }
  const ino_t written = inodeOf(f.cache);
  auto again = f.make();
  const Item loaded = again->Get(idFor(film));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->Path, film);
  again->Scan();
  EXPECT_EQ(f.probe.calls(film), 1);
  EXPECT_EQ(again->Size(), 2u);
  EXPECT_EQ(inodeOf(f.cache), written);  // nothing changed, nothing written
}

}  // namespace
}  // namespace vimbrel::media
