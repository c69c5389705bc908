// The runner and the sandbox together, as the server uses them: proc::Command boxes
// FFmpeg, the box holds, and a cancelled boxed run leaves nothing behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "proc/proc.h"
#include "proc/sandbox.h"
#include "proc/sandbox_testing.h"
#include "proc/testing.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace vimbrel::proc {
namespace {

namespace fs = std::filesystem;

// An ABI number of zero or below counts as no Landlock.
bool landlockHere() { return landlockAbiForTesting() > 0; }

// The tests change settings that belong to the whole process: the writable and media folders, the
// program folder and the simulate variable. SetUp and TearDown both reset, so a test neither
// inherits such settings nor leaves them to the next one.
class ConfinedRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp and keeps the test body from running; gtest still calls
    // TearDown.
    if (!landlockHere()) GTEST_SKIP() << "this kernel has no Landlock";
    resetForTesting();
  }
  void TearDown() override {
    testing::SetProgramFolder(std::nullopt);
    ::unsetenv(kSimulateVariable);
    // Comes last, once the program folder and the variable are back to normal, so nothing worked
    // out from here on can rest on this test's settings.
    resetForTesting();
  }
  vimbrel::testing::TempDir dir;
};

// The same command runs twice and just the output path differs, so the second failure must come
// from the place written to.
TEST_F(ConfinedRun, FfmpegWritesInsideAWritableFolderAndNowhereElse) {
  ASSERT_TRUE(makeWritable(dir / "hls"));
  // The folder exists, so a missing folder cannot be the reason why the second run fails to write.
  fs::create_directories(dir / "media");
  auto render = [](const std::string& out) {
    // lavfi generates the picture, so no input file has to be readable from inside the box.
    Cmd c = Command({}, "ffmpeg",
                    {"-v", "error", "-f", "lavfi", "-i", "testsrc=d=1:s=64x48", "-frames:v", "1", "-y", out});
    EXPECT_TRUE(c.boxed());
    return c.Output();
  };
  auto inside = render(dir / "hls/frame.png");
  ASSERT_TRUE(inside.second) << inside.second.error().detail();
  EXPECT_TRUE(fs::exists(dir / "hls/frame.png"));

  auto outside = render(dir / "media/frame.png");
  ASSERT_FALSE(outside.second);
  // FFmpeg did start and ended by itself with a failure status; a run that could not start would
  // not be ErrExit.
  EXPECT_TRUE(outside.second.error().is(ErrExit));
  EXPECT_NE(outside.second.error().detail().find("Could not open file"), std::string::npos)
      << outside.second.error().message() << " / " << outside.second.error().detail();
  EXPECT_FALSE(fs::exists(dir / "media/frame.png"));
}

TEST_F(ConfinedRun, AHostileToolNamedFfmpegCannotStartProcessesOrWriteOutside) {
  // The probe stands where the runner looks first for "ffmpeg": beside the program.
  fs::create_directories(dir / "bin");
  fs::copy_file(VIMBREL_CONFINED_PROBE, dir / "bin/ffmpeg");
  ::chmod((dir / "bin/ffmpeg").c_str(), 0755);
  testing::SetProgramFolder(dir.path() + "/bin");
  ASSERT_TRUE(makeWritable(dir / "cache"));
  fs::create_directories(dir / "media");

  // The probe wants exactly these four arguments (argc 5) and otherwise exits with 2. Nothing has
  // to listen on port 9: a closed port would give ECONNREFUSED, the box gives EACCES.
  Cmd c = Command({}, "ffmpeg", {dir / "cache/in.txt", dir / "media/out.txt", "9", "vimbrel-run-test"});
  ASSERT_TRUE(c.boxed());
  auto [out, ok] = c.Output();
  // The probe returns 0 even when its tries are denied, so success here says nothing about the
  // box; the lines below do.
  ASSERT_TRUE(ok) << ok.error().message() << ok.error().detail();
  for (const char* line : {"thread ok", "fork denied EPERM", "vfork denied EPERM", "spawn denied EPERM",
                           "write-inside ok", "write-outside denied EACCES", "connect denied EACCES",
                           "exec denied EACCES"}) {
    EXPECT_NE(out.find(std::string(line) + "\n"), std::string::npos) << line << " in\n" << out;
  }
  EXPECT_FALSE(fs::exists(dir / "media/out.txt"));
}

TEST_F(ConfinedRun, AHostileToolNamedFfprobeChangesNoModeAndReadsNoDataFile) {
  fs::create_directories(dir / "bin");
  fs::copy_file(VIMBREL_HOSTILE_TOOL, dir / "bin/ffprobe");
  ::chmod((dir / "bin/ffprobe").c_str(), 0755);
  testing::SetProgramFolder(dir.path() + "/bin");
  // Goes before the files are made: the test does not create "data" itself, and config.json is
  // written there, beside the writable folder and not in it.
  ASSERT_TRUE(makeWritable(dir / "data/cache"));
  fs::create_directories(dir / "media");
  setMediaFolders({dir / "media"});
  const std::string film = dir / "media/film.mkv";
  const std::string config = dir / "data/config.json";
  // With mode 0644 the owner could read both files, so file permissions cannot explain a refusal.
  // They stay empty, and the tool counts a read of zero bytes as ok.
  for (const std::string& f : {film, config}) {
    std::FILE* out = std::fopen(f.c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::fclose(out);
    ::chmod(f.c_str(), 0644);
  }

  Cmd c = Command({}, "ffprobe", {"chmod:" + film, "read:" + film, "read:" + config, "caps"});
  ASSERT_TRUE(c.boxed());
  auto [out, ok] = c.Output();
  ASSERT_TRUE(ok) << ok.error().message() << ok.error().detail();
  for (const std::string& line : {"chmod:" + film + " denied EPERM", "read:" + film + " ok",
                                  "read:" + config + " denied EACCES",
                                  std::string("caps effective=0 permitted=0 inheritable=0 ambient=0 bounding=")}) {
    // No newline is added here, because the caps text stops at "bounding=" and leaves that count
    // open.
    EXPECT_NE(out.find(line), std::string::npos) << line << " in\n" << out;
  }
  struct stat st{};
  ASSERT_EQ(::stat(film.c_str(), &st), 0);
  // The tool tries to set 04755. The mask 07777 keeps the set-user-id bit in view, so a chmod that
  // got through would show as 04755.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(ConfinedRun, CancellingABoxedRunLeavesNoProcess) {
  std::stop_source stop;
  // testsrc has no duration here, so the program would run on without the cancel.
  Cmd c = Command(stop.get_token(), "ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc", "-f", "null", "-"});
  ASSERT_TRUE(c.boxed());
  ASSERT_TRUE(c.Start());
  const int pid = c.pid();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  stop.request_stop();
  auto waited = c.Wait();
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().message(), "signal: killed");
  // Neither the program nor its group is left, not even as a zombie.
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_NE(::kill(-pid, 0), 0);
}

TEST_F(ConfinedRun, WithoutLandlockRunsAreUnboxedAndTheCauseIsLoggedOnce) {
  vimbrel::testing::LogCapture logs;
  ::setenv(kSimulateVariable, "no-landlock", 1);
  // Three runs, so that a message logged at each run would be counted three times.
  for (int i = 0; i < 3; ++i) {
    Cmd c = Command({}, "ffprobe", {"-version"});
    EXPECT_FALSE(c.boxed());
    auto [out, ok] = c.Output();
    EXPECT_TRUE(ok);
    EXPECT_TRUE(out.starts_with("ffprobe version")) << out;
  }
  int token = 0;
  for (const auto& l : logs.lines()) token += l.starts_with("ffmpeg: the sandbox cannot be set up (") ? 1 : 0;
  EXPECT_EQ(token, 1);
}

}  // namespace
}  // namespace vimbrel::proc
