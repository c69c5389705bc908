/*
 * Checks the thin layer over the operating system against the system itself: real descriptors,
 * pipes, device files, processor masks and environment variables. Expected values come from the C
 * library or the kernel where they can, and from tables of cases otherwise. Failures are compared
 * as errno values or as message text. Several tests depend on the order of opening, closing and
 * joining, because a descriptor number can be reused and a reader ends only when the write end is
 * closed.
 */
#include "base/os.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/environment.h"
#include "support/files.h"
#include "support/pinned.h"
#include "support/temp_dir.h"

namespace vimbrel::os {
namespace {

// Reading the descriptor flags changes nothing and fails for a number that is not open. The answer
// is about the number, not the file: a later open may reuse a closed number, so ask before opening
// anything else.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(ErrnoText, IsTheSystemsTextForEveryValue) {
  // 4095 and -1 name no error, so the fallback text is compared too.
  for (int err : {0, ENOENT, EACCES, ENOTDIR, EISDIR, EBUSY, EFBIG, EOPNOTSUPP, 4095, -1}) {
    EXPECT_EQ(errnoText(err), std::string(std::strerror(err))) << err;
  }
  EXPECT_EQ(errnoText(ENOENT), "No such file or directory");
  EXPECT_EQ(errnoText(9999), "Unknown error 9999");
}

// Texts for values the C library does not know are made on the spot: a form that shared
// one buffer between threads would hand one thread another's number.
TEST(ErrnoText, ThreadsEachGetTheirOwnText) {
  std::vector<std::thread> threads;
  // One counter per thread, so no two threads write the same element; they are read only after the
  // joins.
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &wrong] {
      // Thread 3 expects "Unknown error 10003", so a text taken from another thread differs in its
      // last digit.
      const int err = 10000 + t;
      const std::string want = "Unknown error " + std::to_string(err);
      for (int i = 0; i < 20000; ++i) wrong[t] += errnoText(err) != want;
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

// The count follows the thread's own mask, not the machine: a process started under
// taskset sees only its processors.
TEST(UsableProcessors, FollowTheAffinityMask) {
  const std::vector<int> allowed = testing::allowedProcessors();
  ASSERT_FALSE(allowed.empty());
  EXPECT_EQ(usableProcessors(), static_cast<int>(allowed.size()));
  for (std::size_t n : {std::size_t{1}, std::size_t{2}, allowed.size()}) {
    // On a machine with one usable processor the case of two cannot be set up and is passed over.
    if (n > allowed.size()) continue;
    std::vector<int> some(allowed.begin(), allowed.begin() + static_cast<std::ptrdiff_t>(n));
    // Starts at a count no case expects, so a callback that did not run would show.
    int seen = 0;
    ASSERT_TRUE(testing::runPinned(some, [&] { seen = usableProcessors(); }));
    EXPECT_EQ(seen, static_cast<int>(n)) << "pinned to " << n;
  }
}

TEST(ExecutablePath, NamesTheRunningProgramsFile) {
  auto path = executablePath();
  ASSERT_TRUE(path) << path.error().message();
  ASSERT_TRUE(path->starts_with('/')) << *path;
  // Compares the file behind the two names, not their spelling, since /proc/self/exe is a link to
  // the program.
  EXPECT_TRUE(std::filesystem::equivalent(*path, "/proc/self/exe")) << *path;
}

TEST(XdgDir, TheVariableWhenAbsoluteElseBelowHome) {
  struct Case {
    const char* name;
    std::optional<std::string> variable, home;
    std::optional<std::string> want;  // nothing: fails
  };
  const Case cases[] = {
      {"absolute variable", "/x/config", "/home/ann", "/x/config"},
      {"absolute variable, no home", "/x/config", std::nullopt, "/x/config"},
      {"relative variable is ignored", "x/config", "/home/ann", "/home/ann/.config"},
      {"empty variable is ignored", "", "/home/ann", "/home/ann/.config"},
      {"no variable", std::nullopt, "/home/ann", "/home/ann/.config"},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
      {"empty home counts as none", "x", "", std::nullopt},
  };
  // For "x/config" with home "/home/ann" the variable is passed over for not being absolute, and
  // the answer is "/home/ann" plus "/.config". With "x" and an empty home neither can be used,
  // which gives the same error as having neither set.
  for (const Case& c : cases) {
    testing::EnvGuard env;
    env.set("XDG_CONFIG_HOME", c.variable);
    env.set("HOME", c.home);
    auto dir = xdgDir("XDG_CONFIG_HOME", ".config");
    if (c.want) {
      // The streamed text is evaluated only when the assertion fails, so error() is read only if
      // there is no value; the other branch reads *dir the same way round.
      ASSERT_TRUE(dir) << c.name << ": " << dir.error().message();
      EXPECT_EQ(*dir, *c.want) << c.name;
    } else {
      ASSERT_FALSE(dir) << c.name << ": " << *dir;
      EXPECT_EQ(dir.error().message(), "neither $XDG_CONFIG_HOME nor $HOME are defined") << c.name;
    }
  }
}

TEST(WriteAll, PutsEveryByteThroughAPipeThatTakesItInPieces) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  Fd readEnd(p[0]);
  Fd writeEnd(p[1]);
  // More than a pipe holds, so the writes are partial until the reader catches up.
  std::string bytes(1 << 20, '\0');
  // Neighbouring bytes differ and the pattern repeats after 256, so a lost or repeated piece whose
  // length is not a multiple of 256 shifts what follows.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  std::string got;
  // Must be running before the write starts: with nobody emptying the pipe, writing this much
  // would block for good.
  std::thread reader([&] {
    char buf[4096];
    for (ssize_t n; (n = ::read(readEnd.get(), buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  });
  EXPECT_EQ(writeAll(writeEnd.get(), bytes), 0);
  // The reader's loop ends when read answers 0, which comes only once the write end is closed.
  // Joining first would hang.
  writeEnd.reset();
  reader.join();
  EXPECT_EQ(got, bytes);
}

TEST(WriteAll, AnswersTheErrnoOfTheFailedWrite) {
  // Opening /dev/full succeeds and writing to it fails with ENOSPC, which gives a full disk
  // without filling one.
  Fd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full);
  Fd readOnly(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(readOnly);
  struct Case {
    const char* name;
    int fd;
    int want;
  };
  const Case cases[] = {
      {"full device", full.get(), ENOSPC},
      {"read-only descriptor", readOnly.get(), EBADF},
      {"no descriptor", -1, EBADF},
  };
  for (const Case& c : cases) EXPECT_EQ(writeAll(c.fd, "bytes"), c.want) << c.name;
  // Descriptor -1 would give EBADF if a write were tried, so 0 shows that empty input returns
  // before any system call.
  EXPECT_EQ(writeAll(-1, ""), 0) << "nothing to write writes nothing";
}

TEST(Fd, ClosesWhatItOwnsOnceAndNothingItGaveUp) {
  testing::TempDir dir;
  testing::writeFile(dir / "f", "x");
  // Gives a new descriptor on the same file at each call, so ownership can be followed by number.
  const auto open = [&] { return ::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC); };

  int raw = -1;
  {
    Fd fd(open());
    // The number is kept outside the block because the owner is gone by the time it is checked.
    raw = fd.get();
    ASSERT_TRUE(fd);
    EXPECT_TRUE(isOpen(raw));
  }
  EXPECT_FALSE(isOpen(raw)) << "closed when it goes";

  Fd kept(open());
  const int released = kept.release();
  EXPECT_FALSE(kept);
  EXPECT_EQ(kept.get(), -1);
  // Resetting after release must not close the number given away; the check below would see it
  // closed.
  kept.reset();
  EXPECT_TRUE(isOpen(released)) << "a released descriptor is the caller's";
  ::close(released);

  Fd a(open());
  Fd b(open());
  const int first = a.get();
  const int second = b.get();
  // Two things happen here: the descriptor a held is closed, and b's passes to a without being
  // closed. Closing neither would leak the first, and leaving b as an owner would close the second
  // twice.
  a = std::move(b);
  EXPECT_FALSE(isOpen(first)) << "the one replaced is closed";
  EXPECT_EQ(a.get(), second);
  EXPECT_TRUE(isOpen(second));
  Fd c(std::move(a));
  EXPECT_EQ(c.get(), second);
  EXPECT_FALSE(a);  // NOLINT(bugprone-use-after-move): moved from is empty by contract
}

// A regular file comes back byte for byte at every size around the buffer's edges; what
// is not a regular file, or is larger than the cap, is an errno and never blocks.
TEST(ReadRegularFile, WholeFilesAndRefusals) {
  testing::TempDir dir;
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4095}, std::size_t{65536 + 7}}) {
    std::string bytes(size, '\0');
    // The bytes depend on their position, so pieces read back in the wrong order are likely to
    // differ.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + 3);
    const std::string path = dir / ("f" + std::to_string(size));
    ASSERT_TRUE(testing::writeFile(path, bytes));
    auto got = readRegularFile(path, 1 << 20);
    ASSERT_TRUE(got) << size;
    EXPECT_EQ(*got, bytes) << size;
    // Exactly at the cap is allowed; one byte under it is not.
    EXPECT_TRUE(readRegularFile(path, size));
    // For an empty file size - 1 would wrap round to the largest size_t, a cap that refuses
    // nothing.
    if (size > 0) {
      EXPECT_EQ(readRegularFile(path, size - 1).error(), EFBIG) << size;
    }
  }
  // No process has the pipe open for writing, so a plain blocking open for reading would hang here
  // instead of answering EINVAL.
  const std::string fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    int err;
  };
  for (const Case& c : {Case{dir.path(), EISDIR}, Case{fifo, EINVAL}, Case{dir / "missing", ENOENT}}) {
    auto got = readRegularFile(c.path, 1 << 20);
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error(), c.err) << c.path;
  }
}

}  // namespace
}  // namespace vimbrel::os
