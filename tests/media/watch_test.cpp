#include "media/watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <ranges>
#include <set>
#include <thread>
#include <vector>

#include "media/watch_internal.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace vimbrel::media {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Matters, ByExtensionOfTheLastName) {
  struct Case {
    const char* name;
    bool matters;
  } cases[] = {
      {"Season 2", true},           {"film.MKV", true},         {"Season 2\\film.idx", true},
      {"a/b.srt", true},            {"Show/ep.sub", true},      {"x.ASS", true},
      {"x.ssa", true},              {"x.vtt", true},            {"clip.m2ts", true},
      {"notes.txt", false},         {"cover.jpg", false},       {"Season.1", false},
      {"a.b/c", true},              {"a.b\\c", true},           {"Season.1/ep.mkv", true},
      {"Season.1/notes.nfo", false}, {"film.mkv/notes", true},  {"", true},
      {"film.", false},             {"film.mkv.part", false},   {".hidden", false},
  };
  for (const Case& c : cases) EXPECT_EQ(matters(c.name), c.matters) << c.name;
}

// What the watcher did, seen through its system calls, and the calls it made back. One
// per process, since the calls are plain function pointers.
struct Spy {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> tried;                // every path given to add a watch
  std::set<std::string> watched;                 // the paths that got one
  std::vector<int> wds;                          // the descriptors handed out, in order
  std::vector<std::vector<std::string>> batches;  // the names of each batch read
  std::vector<std::size_t> calls;                // for each call back, the batch it followed
  std::function<int(const std::string&)> failWith;  // an errno for adding a watch, 0 for none
  std::string inject;                            // bytes read instead of the next batch
  std::set<std::size_t> overflows;               // the batches telling of an overflow
  bool holdCalls = false;                        // call backs wait while it is set

  void reset() {
    std::lock_guard lock(mu);
    tried.clear();
    watched.clear();
    wds.clear();
    batches.clear();
    calls.clear();
    failWith = nullptr;
    inject.clear();
    overflows.clear();
    holdCalls = false;
  }
};
Spy spy;

int spyAddWatch(int fd, const char* path, std::uint32_t mask) {
  std::unique_lock lock(spy.mu);
  spy.tried.emplace_back(path);
  if (int err = spy.failWith ? spy.failWith(path) : 0; err != 0) {
    spy.cv.notify_all();
    errno = err;
    return -1;
  }
  lock.unlock();
  int wd = watch_internal::realSystemCalls().addWatch(fd, path, mask);
  int err = errno;
  lock.lock();
  if (wd >= 0) {
    spy.watched.insert(path);
    spy.wds.push_back(wd);
  }
  spy.cv.notify_all();
  errno = err;
  return wd;
}

std::vector<std::string> namesIn(const char* bytes, std::size_t size, bool& overflow) {
  std::vector<std::string> names;
  for (std::size_t at = 0; size - at >= sizeof(inotify_event);) {
    inotify_event ev;
    std::memcpy(&ev, bytes + at, sizeof ev);
    names.emplace_back(bytes + at + sizeof ev, strnlen(bytes + at + sizeof ev, ev.len));
    if ((ev.mask & IN_Q_OVERFLOW) != 0) overflow = true;
    at += sizeof ev + ev.len;
  }
  return names;
}

ssize_t spyRead(int fd, void* buffer, std::size_t size) {
  ssize_t got = watch_internal::realSystemCalls().read(fd, buffer, size);
  int err = errno;
  std::lock_guard lock(spy.mu);
  if (got > 0 && !spy.inject.empty() && spy.inject.size() <= size) {
    std::memcpy(buffer, spy.inject.data(), spy.inject.size());
    got = static_cast<ssize_t>(spy.inject.size());
    spy.inject.clear();
  }
  if (got > 0) {
    bool overflow = false;
    spy.batches.push_back(namesIn(static_cast<const char*>(buffer), static_cast<std::size_t>(got), overflow));
    if (overflow) spy.overflows.insert(spy.batches.size() - 1);
  }
  spy.cv.notify_all();
  errno = err;
  return got;
}

void spyChanged() {
  std::unique_lock lock(spy.mu);
  spy.calls.push_back(spy.batches.size() - 1);
  spy.cv.notify_all();
  spy.cv.wait(lock, [] { return !spy.holdCalls; });
}

// One event as the kernel lays it out: the header, then the name padded with NULs.
std::string event(int wd, std::uint32_t mask, std::string_view name) {
  std::size_t len = name.empty() ? 0 : (name.size() + 1 + 15) / 16 * 16;
  inotify_event ev{};
  ev.wd = wd;
  ev.mask = mask;
  ev.len = static_cast<std::uint32_t>(len);
  std::string out(reinterpret_cast<const char*>(&ev), sizeof ev);
  std::string padded(name);
  padded.resize(len, '\0');
  return out + padded;
}

void put(const std::string& path) { ::vimbrel::testing::writeFile(path, "x"); }

class WatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    spy.reset();
    watch_internal::systemCalls() = {spyAddWatch, spyRead};
  }
  void TearDown() override {
    {
      std::lock_guard lock(spy.mu);
      spy.holdCalls = false;
    }
    spy.cv.notify_all();
    if (thread_.joinable()) {
      stop_.request_stop();
      thread_.join();
    }
    watch_internal::systemCalls() = watch_internal::realSystemCalls();
  }

  void start(const std::string& root) {
    root_ = root;
    thread_ = std::thread([this] {
      Result<void> got = Watch(root_, stop_.get_token(), spyChanged);
      std::lock_guard lock(spy.mu);
      result_ = std::move(got);
      spy.cv.notify_all();
    });
  }
  // Starts on the temp folder and waits until its watch exists: from then on nothing
  // done in it is missed.
  void startWatching() {
    start(dir.path());
    ASSERT_TRUE(waitWatched(dir.path()));
  }

  template <class Pred>
  bool waitFor(Pred pred) {
    std::unique_lock lock(spy.mu);
    return spy.cv.wait_for(lock, 5s, pred);
  }
  bool waitWatched(const std::string& path) {
    return waitFor([&] { return spy.watched.contains(path); });
  }
  bool waitTried(const std::string& path) {
    return waitFor([&] { return std::ranges::count(spy.tried, path) > 0; });
  }
  bool waitCalls(std::size_t n) {
    return waitFor([&] { return spy.calls.size() >= n; });
  }
  // Whether a call back followed a batch holding this name. Call with spy.mu held.
  static bool calledForLocked(const std::string& name) {
    return std::ranges::any_of(spy.calls, [&](std::size_t b) { return std::ranges::count(spy.batches[b], name) > 0; });
  }
  bool waitCalledFor(const std::string& name) {
    return waitFor([&] { return calledForLocked(name); });
  }
  bool waitEnded() {
    return waitFor([&] { return result_.has_value(); });
  }
  // Stops the watcher and gives its result.
  Result<void> finish() {
    stop_.request_stop();
    thread_.join();
    return *result_;
  }
  std::size_t callCount() {
    std::lock_guard lock(spy.mu);
    return spy.calls.size();
  }

  testing::TempDir dir;
  std::string root_;
  std::stop_source stop_;
  std::thread thread_;
  std::optional<Result<void>> result_;
};

TEST_F(WatchTest, NewVideoFileCallsBack) {
  startWatching();
  put(dir / "film.mkv");
  EXPECT_TRUE(waitCalledFor("film.mkv"));
  EXPECT_TRUE(finish().has_value());
}

TEST_F(WatchTest, IrrelevantFilesDoNotCallBack) {
  startWatching();
  for (int i = 0; i < 300; ++i) put(dir / ("note-" + std::to_string(i) + ".txt"));
  fs::rename(dir / "note-0.txt", dir / "cover.jpg");
  fs::remove(dir / "note-1.txt");
  // Events are read in order: once the video's batch called back, every batch of the
  // notes before it has been handled.
  put(dir / "film.mkv");
  ASSERT_TRUE(waitCalledFor("film.mkv"));
  std::lock_guard lock(spy.mu);
  for (std::size_t b : spy.calls) EXPECT_GT(std::ranges::count(spy.batches[b], "film.mkv"), 0) << "batch " << b;
}

TEST_F(WatchTest, ManyNamesWithOneThatMattersCallBackOnce) {
  startWatching();
  std::string batch;
  {
    std::lock_guard lock(spy.mu);
    for (int i = 0; i < 100; ++i) batch += event(spy.wds[0], IN_CREATE, "note-" + std::to_string(i) + ".txt");
    batch += event(spy.wds[0], IN_CLOSE_WRITE, "film.mkv");
    for (int i = 0; i < 100; ++i) batch += event(spy.wds[0], IN_MODIFY, "cover-" + std::to_string(i) + ".jpg");
    spy.inject = batch;
  }
  put(dir / "wake.txt");
  ASSERT_TRUE(waitCalls(1));
  // Every call for the made-up batch comes before the next read.
  put(dir / "next.mkv");
  ASSERT_TRUE(waitCalledFor("next.mkv"));
  std::lock_guard lock(spy.mu);
  ASSERT_EQ(spy.batches[spy.calls[0]].size(), 201u);
  EXPECT_EQ(std::ranges::count(spy.calls, spy.calls[0]), 1);
  for (std::size_t b : spy.calls) {
    if (b != spy.calls[0]) {
      EXPECT_GT(std::ranges::count(spy.batches[b], "next.mkv"), 0) << "batch " << b;
    }
  }
}

TEST_F(WatchTest, OverflowCallsBackAndWatchesWhatArrivedUnseen) {
  startWatching();
  {
    std::lock_guard lock(spy.mu);
    spy.inject = event(-1, IN_Q_OVERFLOW, "");
  }
  // Folders made while events were lost (the batch telling of them is read as the
  // overflow): they must not stay unwatched.
  fs::create_directories(dir / "Lost.1/Deeper.1");
  ASSERT_TRUE(waitCalls(1));
  ASSERT_TRUE(waitWatched(dir / "Lost.1/Deeper.1"));
  put(dir / "Lost.1/Deeper.1/ep.mkv");
  EXPECT_TRUE(waitCalledFor("ep.mkv"));
  EXPECT_TRUE(finish().has_value());
}

// The kernel's own overflow: more events than its queue holds (fs.inotify.max_queued_events)
// arrive while the watcher is busy in a call back.
TEST_F(WatchTest, KernelQueueOverflowCallsBack) {
  std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
  long limit = 0;
  if (!(limitFile >> limit) || limit > 100000) GTEST_SKIP() << "the event queue is too long to fill quickly";
  startWatching();
  {
    std::lock_guard lock(spy.mu);
    spy.holdCalls = true;
  }
  put(dir / "first.mkv");
  ASSERT_TRUE(waitCalledFor("first.mkv"));
  // Each file gives two events: its creation and its closing.
  for (long i = 0; i < limit / 2 + 100; ++i) {
    int fd = ::open((dir / ("n" + std::to_string(i) + ".txt")).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  {
    std::lock_guard lock(spy.mu);
    spy.holdCalls = false;
  }
  spy.cv.notify_all();
  EXPECT_TRUE(waitFor([] {
    return std::ranges::any_of(spy.calls, [](std::size_t b) { return spy.overflows.contains(b); });
  }));
}

TEST_F(WatchTest, FileInNewFolderCallsBack) {
  startWatching();
  // "Season.1" does not matter by itself: the call back is for the file.
  fs::create_directory(dir / "Season.1");
  ASSERT_TRUE(waitWatched(dir / "Season.1"));
  put(dir / "Season.1/ep.mkv");
  EXPECT_TRUE(waitCalledFor("ep.mkv"));
}

TEST_F(WatchTest, FilesMadeBeforeTheNewFoldersWatchCallBack) {
  startWatching();
  // No pause between the folders and the file: the file is there before the deepest
  // folder's watch can be.
  fs::create_directories(dir / "A.1/B.1/C.1");
  put(dir / "A.1/B.1/C.1/ep.mkv");
  ASSERT_TRUE(waitCalls(1));
  ASSERT_TRUE(waitWatched(dir / "A.1/B.1/C.1"));
  put(dir / "A.1/B.1/C.1/ep2.srt");
  EXPECT_TRUE(waitCalledFor("ep2.srt"));
}

TEST_F(WatchTest, FolderMovedInFromOutsideCallsBack) {
  testing::TempDir outside;
  fs::create_directories(outside / "Show.2/Season.1");
  put(outside / "Show.2/Season.1/ep.mkv");
  startWatching();
  fs::rename(outside / "Show.2", dir / "Show.2");
  ASSERT_TRUE(waitCalls(1));
  ASSERT_TRUE(waitWatched(dir / "Show.2/Season.1"));
  put(dir / "Show.2/Season.1/ep2.mkv");
  EXPECT_TRUE(waitCalledFor("ep2.mkv"));
}

TEST_F(WatchTest, RenameWithinTheTreeCallsBack) {
  put(dir / "film.mkv");
  startWatching();
  fs::rename(dir / "film.mkv", dir / "Film (2020).mkv");
  EXPECT_TRUE(waitCalledFor("Film (2020).mkv"));
}

TEST_F(WatchTest, FolderMovedWithinTheTreeIsWatchedUnderItsNewPath) {
  fs::create_directories(dir / "Old.1/Deep.1");
  fs::create_directory(dir / "Shows.1");
  startWatching();
  ASSERT_TRUE(waitWatched(dir / "Old.1/Deep.1"));
  fs::rename(dir / "Old.1", dir / "Shows.1/New.1");
  ASSERT_TRUE(waitWatched(dir / "Shows.1/New.1/Deep.1"));
  // A folder made inside the moved one is found under the new path.
  fs::create_directory(dir / "Shows.1/New.1/Deep.1/Sub.1");
  put(dir / "Shows.1/New.1/Deep.1/Sub.1/ep.mkv");
  ASSERT_TRUE(waitCalls(1));
  ASSERT_TRUE(waitWatched(dir / "Shows.1/New.1/Deep.1/Sub.1"));
  put(dir / "Shows.1/New.1/Deep.1/Sub.1/ep2.mkv");
  EXPECT_TRUE(waitCalledFor("ep2.mkv"));
  // A folder moved out of the tree is no longer followed: a change there is no change
  // here. Once the call back for a file made after the move came, the move was handled.
  testing::TempDir outside;
  fs::rename(dir / "Shows.1/New.1", outside / "New.1");
  put(dir / "sync.mkv");
  ASSERT_TRUE(waitCalledFor("sync.mkv"));
  fs::create_directory(outside / "New.1/Deep.1/Gone");
  put(dir / "sync2.mkv");
  ASSERT_TRUE(waitCalledFor("sync2.mkv"));
  std::lock_guard lock(spy.mu);
  EXPECT_EQ(std::ranges::count(spy.batches | std::views::join, std::string("Gone")), 0);
}

TEST_F(WatchTest, LinkedFoldersAreNotFollowed) {
  testing::TempDir outside;
  fs::create_directory(outside / "Films");
  fs::create_directory_symlink(outside / "Films", dir / "Linked");
  startWatching();
  fs::create_directory_symlink(outside / "Films", dir / "Linked2");
  put(outside / "Films/film.mkv");
  put(dir / "sync.mkv");
  ASSERT_TRUE(waitCalledFor("sync.mkv"));
  std::lock_guard lock(spy.mu);
  EXPECT_EQ(std::ranges::count(spy.tried, dir / "Linked"), 0);
  EXPECT_EQ(std::ranges::count(spy.tried, dir / "Linked2"), 0);
  EXPECT_FALSE(calledForLocked("film.mkv"));
}

TEST_F(WatchTest, RootMayBeALink) {
  testing::TempDir media;
  fs::create_directory(media / "Show.1");
  fs::create_directory_symlink(media.path(), dir / "Films");
  start(dir / "Films");
  ASSERT_TRUE(waitWatched(dir / "Films/Show.1"));
  put(media / "Show.1/ep.mkv");
  EXPECT_TRUE(waitCalledFor("ep.mkv"));
}

TEST_F(WatchTest, StopWhileWaitingEndsAtOnceWithoutError) {
  startWatching();
  auto asked = std::chrono::steady_clock::now();
  Result<void> got = finish();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 500ms);
  EXPECT_TRUE(got.has_value());
}

TEST_F(WatchTest, StopBeforeStartEndsWithoutError) {
  stop_.request_stop();
  start(dir.path());
  ASSERT_TRUE(waitEnded());
  EXPECT_TRUE(finish().has_value());
}

TEST_F(WatchTest, RootThatCannotBeWatchedFailsAtOnce) {
  put(dir / "file.mkv");
  struct Case {
    std::string root;
    std::string error;
  } cases[] = {
      {dir / "missing", "open " + (dir / "missing") + ": No such file or directory"},
      {dir / "file.mkv", "open " + (dir / "file.mkv") + ": Not a directory"},
      {dir.path() + std::string("\0x", 2), "the folder name holds a NUL character"},
  };
  for (const Case& c : cases) {
    result_.reset();
    start(c.root);
    ASSERT_TRUE(waitEnded()) << c.root;
    thread_.join();
    ASSERT_FALSE(result_->has_value()) << c.root;
    EXPECT_EQ(result_->error().message(), c.error);
  }
}

TEST_F(WatchTest, RemovedRootCallsBackAndEnds) {
  fs::create_directory(dir / "Films");
  start(dir / "Films");
  ASSERT_TRUE(waitWatched(dir / "Films"));
  fs::remove(dir / "Films");
  ASSERT_TRUE(waitEnded());
  EXPECT_EQ(callCount(), 1u);
  thread_.join();
  ASSERT_FALSE(result_->has_value());
  EXPECT_EQ(result_->error().message(), "the folder was moved or removed");
}

TEST_F(WatchTest, WatchLimitIsLoggedOnceAndWatchingGoesOn) {
  for (const char* sub : {"A.1", "B.1", "C.1"}) fs::create_directory(dir / sub);
  {
    std::lock_guard lock(spy.mu);
    // Only A.1 gets its watch; B.1, C.1 and the later D.1 meet the limit.
    spy.failWith = [](const std::string& path) { return path.ends_with(".1") && !path.ends_with("A.1") ? ENOSPC : 0; };
  }
  testing::LogCapture log;
  startWatching();
  ASSERT_TRUE(waitTried(dir / "B.1") && waitTried(dir / "C.1"));
  fs::create_directory(dir / "D.1");
  ASSERT_TRUE(waitTried(dir / "D.1"));
  put(dir / "A.1/ep.mkv");
  ASSERT_TRUE(waitCalledFor("ep.mkv"));
  put(dir / "film.mkv");
  ASSERT_TRUE(waitCalledFor("film.mkv"));
  std::vector<std::string> lines;
  for (const std::string& line : log.lines()) {
    if (line.starts_with("watch ")) lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("watch " + dir.path() + ": the system's limit of watched folders "
                                   "(fs.inotify.max_user_watches) is reached at " + dir.path() + "/"))
      << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" (new files there are found by the regular scan)")) << lines[0];
  EXPECT_TRUE(finish().has_value());
}

TEST_F(WatchTest, WatchLimitAtTheRootFailsAtOnce) {
  {
    std::lock_guard lock(spy.mu);
    spy.failWith = [](const std::string&) { return ENOSPC; };
  }
  start(dir.path());
  ASSERT_TRUE(waitEnded());
  thread_.join();
  ASSERT_FALSE(result_->has_value());
  EXPECT_EQ(result_->error().message(),
            "the system's limit of watched folders (fs.inotify.max_user_watches) is reached at " + dir.path());
}

// A folder bind-mounted below itself is met twice and walked once. The mount is made in
// a child process with a mount namespace of its own, so that nothing outside sees it.
TEST_F(WatchTest, BindMountLoopIsWalkedOnce) {
  fs::create_directories(dir / "Films/loop");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(dir.path().c_str(), (dir / "Films/loop").c_str(), nullptr, MS_BIND, nullptr) != 0) {
      ::_exit(77);
    }
    start(dir.path());
    bool ok = waitWatched(dir / "Films");
    put(dir / "Films/film.mkv");
    ok = ok && waitCalledFor("film.mkv");
    {
      std::lock_guard lock(spy.mu);
      ok = ok && spy.tried.size() == 3;  // the root, Films and the loop that leads back to the root
    }
    stop_.request_stop();
    thread_.join();
    ::_exit(ok && result_->has_value() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "needs root to make a mount namespace";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace vimbrel::media
