#include "datalock/datalock.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace vimbrel::datalock {
namespace {

using ::vimbrel::testing::TempDir;

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A child process that takes the lock, says so through a pipe, and holds it until it is
// killed or `holdFor` has passed.
class Holder {
 public:
  Holder(const std::string& folder, std::optional<milliseconds> holdFor = std::nullopt) {
    int ready[2];
    if (::pipe(ready) != 0) std::abort();
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      auto lock = Acquire(folder, milliseconds(0));
      const char said = lock ? 'y' : 'n';
      if (::write(ready[1], &said, 1) != 1 || !lock) ::_exit(2);
      if (holdFor) {
        ::usleep(static_cast<useconds_t>(holdFor->count() * 1000));
        ::_exit(0);
      }
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char said = 0;
    holding_ = ::read(ready[0], &said, 1) == 1 && said == 'y';
    ::close(ready[0]);
  }
  ~Holder() { kill(); }
  bool holding() const { return holding_; }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool holding_ = false;
};

// Runs `body` in a child and gives its exit code (the child's own process, so that it
// meets the parent's lock as another process would).
int inChild(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + status;
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(DataLock, MakesTheFolderAndAnEmptyLockFile) {
  TempDir dir;
  const std::string folder = dir / "a/b/data";
  const mode_t oldMask = ::umask(022);
  auto lock = Acquire(folder, milliseconds(0));
  ::umask(oldMask);
  ASSERT_TRUE(lock) << lock.error().message();
  struct stat st{};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat((folder + "/vimbrel.lock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_size, 0);
}

// A second process waits the whole wait, trying again, then hears that the folder is
// in use.
TEST(DataLock, ASecondProcessGetsErrHeldAfterTheWait) {
  TempDir dir;
  auto lock = Acquire(dir.path(), milliseconds(0));
  ASSERT_TRUE(lock);
  const int code = inChild([&] {
    const auto start = Clock::now();
    auto second = Acquire(dir.path(), milliseconds(1000));
    const double took = secondsSince(start);
    if (second) return 1;
    if (!second.error().is(ErrHeld)) return 2;
    if (second.error().message() != "the data folder is in use by another Vimbrel") return 3;
    if (took < 0.95 || took > 1.6) return 4;
    return 0;
  });
  EXPECT_EQ(code, 0) << "1: got the lock, 2: another error, 3: another text, 4: waited the wrong time";
}

// The lock of a process that ended, even killed, lets the next one in at once.
TEST(DataLock, ALockOfAKilledProcessDoesNotBlock) {
  TempDir dir;
  Holder holder(dir.path());
  ASSERT_TRUE(holder.holding());
  auto blocked = Acquire(dir.path(), milliseconds(0));
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().is(ErrHeld));

  holder.kill();
  const auto start = Clock::now();
  auto lock = Acquire(dir.path(), milliseconds(5000));
  EXPECT_TRUE(lock) << lock.error().message();
  EXPECT_LT(secondsSince(start), 0.1);
}

// A holder that lets go while someone waits: the waiter gets it at its next try.
TEST(DataLock, AWaiterGetsTheLockOnceTheHolderEnds) {
  TempDir dir;
  Holder holder(dir.path(), milliseconds(600));
  ASSERT_TRUE(holder.holding());
  const auto start = Clock::now();
  auto lock = Acquire(dir.path(), milliseconds(5000));
  ASSERT_TRUE(lock) << lock.error().message();
  const double took = secondsSince(start);
  EXPECT_GT(took, 0.5);
  // Once the holder has ended, not at the 5 s deadline (a busy machine may take a while
  // to end the holder's process).
  EXPECT_LT(took, 4.0);
}

// Other programs see the same lock (util-linux flock takes flock(2) locks).
TEST(DataLock, TheFlockCommandSeesTheLock) {
  if (std::system("command -v flock >/dev/null 2>&1") != 0) GTEST_SKIP() << "no flock command";
  TempDir dir;
  const std::string command = "flock -n " + dir / "vimbrel.lock" + " true";
  {
    auto lock = Acquire(dir.path(), milliseconds(0));
    ASSERT_TRUE(lock);
    const int held = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(held) && WEXITSTATUS(held) != 0) << "flock got a held lock";
  }
  EXPECT_EQ(std::system(command.c_str()), 0) << "the lock was not let go";
}

// No program started after Acquire inherits the descriptor: when the owner lets go,
// the lock is free, though the program still runs.
TEST(DataLock, ChildProgramsDoNotInheritTheLock) {
  TempDir dir;
  pid_t child = -1;
  {
    auto lock = Acquire(dir.path(), milliseconds(0));
    ASSERT_TRUE(lock);
    const int flags = ::fcntl(lock->fd(), F_GETFD);
    ASSERT_GE(flags, 0);
    EXPECT_TRUE(flags & FD_CLOEXEC);
    std::fflush(nullptr);
    child = ::fork();
    if (child == 0) {
      ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_GT(child, 0);
    // Until the exec, the child holds a copy of every descriptor; wait for it.
    const std::string comm = "/proc/" + std::to_string(child) + "/comm";
    std::string name;
    for (int i = 0; i < 500 && name != "sleep"; ++i) {
      ::usleep(10000);
      std::ifstream(comm) >> name;
    }
    ASSERT_EQ(name, "sleep");
  }
  auto again = Acquire(dir.path(), milliseconds(0));
  EXPECT_TRUE(again) << again.error().message();
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST(DataLock, OtherFailuresAreReturnedAtOnce) {
  TempDir dir;
  { std::ofstream(dir / "file") << "x"; }
  ASSERT_EQ(::mkdir((dir / "locked").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "locked/vimbrel.lock").c_str(), 0755), 0);
  struct Case {
    std::string folder;
    std::string want;
  } cases[] = {
      {dir / "file", "make the data folder " + dir / "file" + ": " + std::strerror(ENOTDIR)},
      {dir / "file/data", "make the data folder " + dir / "file/data" + ": " + std::strerror(ENOTDIR)},
      {dir / "locked", "open " + dir / "locked/vimbrel.lock" + ": " + std::strerror(EISDIR)},
      {"", "make the data folder: no folder given"},
  };
  for (const Case& c : cases) {
    const auto start = Clock::now();
    auto lock = Acquire(c.folder, milliseconds(2000));
    ASSERT_FALSE(lock) << c.folder;
    EXPECT_FALSE(lock.error().is(ErrHeld));
    EXPECT_EQ(lock.error().message(), c.want);
    EXPECT_LT(secondsSince(start), 0.1) << c.folder;
  }
}

// Moving hands the lock over (a lock moved onto lets go of its own); keepForever keeps
// it past the object's end.
TEST(DataLock, MovingAndKeepingForever) {
  TempDir dir;
  const std::string a = dir / "a", b = dir / "b";
  {
    auto first = Acquire(a, milliseconds(0));
    auto other = Acquire(b, milliseconds(0));
    ASSERT_TRUE(first && other);
    Lock moved = std::move(*first);
    EXPECT_EQ(first->fd(), -1);
    EXPECT_TRUE(Acquire(a, milliseconds(0)).error().is(ErrHeld));
    *other = std::move(moved);
    EXPECT_TRUE(Acquire(a, milliseconds(0)).error().is(ErrHeld));
    EXPECT_TRUE(Acquire(b, milliseconds(0))) << "the lock moved onto was kept";
  }
  ASSERT_TRUE(Acquire(a, milliseconds(0)));

  int fd = -1;
  {
    auto kept = Acquire(dir.path(), milliseconds(0));
    ASSERT_TRUE(kept);
    fd = kept->fd();
    kept->keepForever();
  }
  EXPECT_GE(::fcntl(fd, F_GETFD), 0) << "the descriptor was closed";
  EXPECT_TRUE(Acquire(dir.path(), milliseconds(0)).error().is(ErrHeld));
  ::close(fd);  // this test's own clean-up; the program never does it
  EXPECT_TRUE(Acquire(dir.path(), milliseconds(0)));
}

}  // namespace
}  // namespace vimbrel::datalock
