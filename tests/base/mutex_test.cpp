/*
 * Checks the lock types at run time and their thread-safety marks at compile time. The run-time
 * tests hold a scoped lock in an inner block and probe the mutex with try-locks that are given
 * straight back, so a probe leaves no state for the next one. The last test builds small programs
 * around the header and judges them by the compiler's exit status alone, so it needs clang on the
 * machine and the source directory from the build.
 */
#include "base/mutex.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/files.h"
#include "support/temp_dir.h"

namespace vimbrel {
namespace {

// Whether the mutex could be taken for reading, or for writing, at this moment (let go
// again at once).
bool freeToRead(SharedMutex& mu) {
  if (!mu.tryLockShared()) return false;
  mu.unlockShared();
  return true;
}
bool freeToWrite(SharedMutex& mu) {
  if (!mu.tryLock()) return false;
  mu.unlock();
  return true;
}

TEST(MutexTest, WriterLockKeepsReadersAndWritersOutUntilItEnds) {
  SharedMutex mu;
  {
    WriterLock lock(mu);
    EXPECT_FALSE(freeToRead(mu));
    EXPECT_FALSE(freeToWrite(mu));
  }
  EXPECT_TRUE(freeToWrite(mu));
}

TEST(MutexTest, ReaderLocksShareButKeepAWriterOut) {
  SharedMutex mu;
  {
    ReaderLock lock(mu);
    // Both probes matter: a lock that kept everybody out would pass the write check and fail only
    // here.
    EXPECT_TRUE(freeToRead(mu));
    EXPECT_FALSE(freeToWrite(mu));
  }
  EXPECT_TRUE(freeToWrite(mu));
}

TEST(MutexTest, CondVarWaitsOnAMutexAndWakesOnTheChange) {
  Mutex mu;
  CondVar changed;
  bool ready = false;
  std::thread setter([&] {
    MutexLock lock(mu);
    ready = true;
    changed.notify_all();
  });
  {
    // The setter may run before or after this point. The predicate is tested under the lock before
    // any waiting, so a notification sent early is not missed, and the wait lets go of mu so the
    // setter can take it.
    MutexLock lock(mu);
    // A long bound that only catches a hang.
    EXPECT_TRUE(changed.wait_for(mu, std::chrono::seconds(60), [&] { return ready; }));
  }
  // Joined outside the lock's block, because a setter still waiting for mu could never finish
  // while this thread held it.
  setter.join();
}

// The marks must reach clang: each case is a small program that the analysis, as the
// clang builds run it, accepts or refuses.
TEST(MutexTest, ClangAnalysisRefusesWhatTheMarksForbid) {
  const std::string clang = "/usr/bin/clang++-19";
  if (::access(clang.c_str(), X_OK) != 0) GTEST_SKIP() << "clang++-19 is not installed";
  // Ends inside an open function body; the loop adds the case's statements and the closing brace.
  const std::string head = R"(#include "base/mutex.h"
struct Box {
  vimbrel::Mutex mu_;
  vimbrel::SharedMutex rw_;
  int n_ GUARDED_BY(mu_) = 0;
  int r_ GUARDED_BY(rw_) = 0;
  void bump() REQUIRES(mu_) { ++n_; }
  void body();
};
void Box::body() {
)";
  struct Case {
    std::string name;
    std::string body;
    bool accepted;
  };
  const Case cases[] = {
      {"held", "vimbrel::MutexLock l(mu_); ++n_; bump();", true},
      {"read under a reader lock", "vimbrel::ReaderLock l(rw_); (void)r_;", true},
      {"write under a writer lock", "vimbrel::WriterLock l(rw_); ++r_;", true},
      {"taken when tried", "if (rw_.tryLock()) { ++r_; rw_.unlock(); }", true},
      {"lambda marked as called under the lock",
       "vimbrel::MutexLock l(mu_); auto f = [this]() REQUIRES(mu_) { ++n_; }; f();", true},
      {"guarded member without the lock", "++n_;", false},
      {"marked function without the lock", "bump();", false},
      {"after the lock's scope", "{ vimbrel::MutexLock l(mu_); } ++n_;", false},
      {"write under a reader lock", "vimbrel::ReaderLock l(rw_); ++r_;", false},
      {"lock never let go", "mu_.lock();", false},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir / "probe.cpp";
    ASSERT_TRUE(testing::writeFile(file, head + c.body + "\n}\n"));
    // Making the analysis's warnings errors turns a refusal into a nonzero exit status. The
    // accepted cases also prove that the header is found and the frame compiles.
    const std::string cmd = clang + " -std=c++2b -fsyntax-only -Wthread-safety -Werror=thread-safety -I" +
                            VIMBREL_SOURCE_DIR + "/src " + file + " 2>/dev/null";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status) == 0, c.accepted);
  }
}

}  // namespace
}  // namespace vimbrel
