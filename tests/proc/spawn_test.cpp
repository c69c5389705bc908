// The Linux layer under Cmd, with boxes and descriptors that Cmd cannot be given.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "proc/sandbox.h"
#include "proc/spawn.h"
#include "support.h"
#include "support/temp_dir.h"

namespace vimbrel::proc::detail {
namespace {

using vimbrel::testing::TempDir;

// Refuses with this errno, or applies a real restriction the program can see.
class TestBox : public Box {
 public:
  explicit TestBox(int refuse) : refuse_(refuse) {}
  int applyInChild() const noexcept override {
    if (refuse_ != 0) return refuse_;
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 ? 0 : errno;
  }

 private:
  int refuse_;
};

struct Fds {
  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  ~Fds() { ::close(devnull); }
};

// Runs the script with its output into a file; the spawn's result.
Result<pid_t> runInto(const std::string& script, const std::string& file, const Box* box) {
  Fds fds;
  int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  SpawnRequest req;
  req.name = "ffmpeg";
  req.path = "/bin/sh";
  req.argv = {"/bin/sh", "-c", script};
  req.in = fds.devnull;
  req.out = out;
  req.err = out;
  req.box = box;
  auto pid = spawn(req);
  ::close(out);
  if (pid) ::waitpid(*pid, nullptr, 0);
  return pid;
}

TEST(Spawn, TheBoxAppliesBeforeExec) {
  TempDir tmp;
  TestBox box(0);
  ASSERT_TRUE(runInto("grep NoNewPrivs /proc/self/status", tmp / "out", &box));
  EXPECT_EQ(test::fileText(tmp / "out"), "NoNewPrivs:\t1\n");
  ASSERT_TRUE(runInto("grep NoNewPrivs /proc/self/status", tmp / "out", nullptr));
  EXPECT_EQ(test::fileText(tmp / "out"), "NoNewPrivs:\t0\n");
}

TEST(Spawn, ABoxThatCannotApplyStopsTheProgram) {
  TempDir tmp;
  TestBox box(EPERM);
  auto pid = runInto("touch '" + tmp / "ran" + "'", tmp / "out", &box);
  ASSERT_FALSE(pid);
  EXPECT_EQ(pid.error().message(), "ffmpeg: the sandbox could not be applied: Operation not permitted");
  EXPECT_FALSE(std::filesystem::exists(tmp / "ran"));
  EXPECT_TRUE(test::noChildren());
}

// Descriptors 0 to 2 of ours given as the child's: none may be overwritten before it is
// copied into place.
TEST(Spawn, LowDescriptorsAreNotClobbered) {
  TempDir tmp;
  int saved = ::fcntl(0, F_DUPFD_CLOEXEC, 10);
  ASSERT_GE(saved, 0);
  int file = ::open((tmp / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::dup2(file, 0), 0);  // our 0 is now the file: the child's standard output
  ::close(file);
  Fds fds;
  SpawnRequest req;
  req.name = "sh";
  req.path = "/bin/sh";
  req.argv = {"/bin/sh", "-c", "echo out; echo err >&2"};
  req.in = fds.devnull;
  req.out = 0;
  req.err = 0;
  auto pid = spawn(req);
  ::dup2(saved, 0);
  ::close(saved);
  ASSERT_TRUE(pid) << pid.error().message();
  ::waitpid(*pid, nullptr, 0);
  EXPECT_EQ(test::fileText(tmp / "out"), "out\nerr\n");
}

}  // namespace
}  // namespace vimbrel::proc::detail
