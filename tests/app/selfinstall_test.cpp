/*
 * Installs programs with various file names into temporary folders and checks what ends up on
 * disk, in the log and in the list of starts. The fixture points the environment below one
 * temporary folder and passes selfInstallFrom a callback that records each start instead of
 * running anything. A test sets up its files and, if need be, the callback's result, then calls
 * install and inspects what is left. The StartInstalled tests do without the fixture and launch
 * real processes.
 */
#include "app/selfinstall.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/app_testing.h"
#include "base/format.h"

namespace vimbrel::app {
namespace {

using apptest::EnvGuard;
using apptest::exists;
using apptest::LogCapture;
using apptest::readFile;
using apptest::TempDir;
using apptest::writeFile;

// Bytes no text file would hold, longer than one read of the copy.
std::string programBytes(char seed) {
  // 307,217 bytes, an odd number, so a copy made in blocks of any even size ends with a partly
  // filled block.
  std::string bytes(300 * 1024 + 17, '\0');
  // The same seed gives the same bytes, and unsigned overflow simply wraps. For 'a' (97) x starts
  // at 98, and the first byte is 45. The top eight bits are used because the low bits of such a
  // generator repeat after a short while.
  unsigned x = static_cast<unsigned char>(seed) + 1u;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<char>(x >> 24);
  }
  return bytes;
}

// Members are destroyed in reverse order, so env_ goes before root_, the folder its variables
// point into.
class SelfInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    // The data folder's name holds what the launcher's Exec key must escape.
    data_ = root_ / "da ta \"q\" $x";
    config_ = root_ / "config";
    env_.set("XDG_DATA_HOME", data_);
    env_.set("XDG_CONFIG_HOME", config_);
    env_.set("HOME", root_ / "home");
    // Only the downloads folder is made here. The data and config folders stay absent, which lets
    // tests prove that a refused install created nothing.
    ASSERT_EQ(::mkdir((root_ / "downloads").c_str(), 0755), 0);
    folder_ = data_ + "/Vimbrel";
    target_ = folder_ + "/vimbrel";
    // The same path as the desktop files must write it: `"` and `$` escaped, then the
    // escaping backslashes doubled.
    targetExec_ = "\"" + root_.path() + "/da ta \\\\\"q\\\\\" \\\\$x/Vimbrel/vimbrel\"";
  }

  // The name may contain a slash, but then the test must have made that subfolder of downloads
  // first.
  std::string makeProgram(const std::string& name, const std::string& bytes) {
    std::string path = root_ / ("downloads/" + name);
    writeFile(path, bytes, 0755);
    return path;
  }

  bool install(const std::string& program) {
    // The callback notes the program and folder it was asked to start, then returns startResult_,
    // so a test that wants a failing start must set that before calling install.
    return selfInstallFrom(program, data_, [this](const std::string& p, const std::string& f) -> Result<void> {
      starts_.emplace_back(p, f);
      return startResult_;
    });
  }

  // The launcher's file name is in lower case while the autostart file's has a capital V; on a
  // case-sensitive file system the difference matters.
  std::string launcherPath() const { return data_ + "/applications/vimbrel.desktop"; }
  std::string autostartPath() const { return config_ + "/autostart/Vimbrel.desktop"; }

  TempDir root_;
  EnvGuard env_;
  std::string data_, config_, folder_, target_, targetExec_;
  std::vector<std::pair<std::string, std::string>> starts_;
  // Success unless a test assigns an error.
  Result<void> startResult_;
};

TEST_F(SelfInstall, SetupNamedFileInstallsStartsAndCleansUp) {
  const std::string bytes = programBytes('a');
  const mode_t oldMask = ::umask(0);  // the copy's mode must not depend on the umask
  // The word may stand anywhere in the file name and in any mix of cases: "MySetup2" has it in the
  // middle.
  for (const char* name : {"Vimbrel-Setup", "vimbrel-SETUP", "MySetup2", "setup"}) {
    SCOPED_TRACE(name);
    // Each name starts from nothing, so files or starts left by the previous round cannot satisfy
    // the checks below.
    std::filesystem::remove_all(data_);
    std::filesystem::remove_all(config_);
    starts_.clear();
    // Made ahead of the install only to hold the two Dovrik files, which must be gone afterwards.
    std::filesystem::create_directories(config_ + "/autostart");
    std::filesystem::create_directories(data_ + "/applications");
    writeFile(config_ + "/autostart/Dovrik.desktop", "[Desktop Entry]\n");
    writeFile(data_ + "/applications/Dovrik.desktop", "[Desktop Entry]\n");

    LogCapture logs;
    ASSERT_TRUE(install(makeProgram(name, bytes)));
    EXPECT_EQ(logs.lines(), std::vector<std::string>{});

    EXPECT_EQ(readFile(target_), bytes);
    struct stat st{};
    ASSERT_EQ(::stat(target_.c_str(), &st), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so any of those on the
    // copy would fail the check too.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(apptest::listDir(folder_), std::vector<std::string>{"vimbrel"}) << "a temporary file was left";

    // Compared as a whole, so the order of the keys counts. Only Exec carries the quoted and
    // escaped path; Path holds the folder name as it is.
    EXPECT_EQ(readFile(launcherPath()), "[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Vimbrel\n"
                                        "Comment=Home media server\n"
                                        "Exec=" + targetExec_ + "\n"
                                        "Path=" + folder_ + "\n"
                                        "Terminal=false\n"
                                        "Categories=AudioVideo;Video;\n");
    auto autostart = readFile(autostartPath());
    ASSERT_TRUE(autostart);
    // The leading newline pins the match to the start of a line. The option stands outside the
    // quotes, which makes it an argument of its own and not part of the program's path.
    EXPECT_NE(autostart->find("\nExec=" + targetExec_ + " -no-browser\n"), std::string::npos) << *autostart;
    EXPECT_FALSE(exists(config_ + "/autostart/Dovrik.desktop"));
    EXPECT_FALSE(exists(data_ + "/applications/Dovrik.desktop"));

    using Start = std::pair<std::string, std::string>;
    // Exactly one start, of the installed copy in its own folder and not of the downloaded file.
    EXPECT_EQ(starts_, std::vector<Start>{Start(target_, folder_)});
  }
  ::umask(oldMask);
}

TEST_F(SelfInstall, OtherNamesDoNotInstall) {
  // Lets "setup/vimbrel" be written below: there the word is in the folder's name and not in the
  // file's, which must not count.
  ASSERT_EQ(::mkdir((root_ / "downloads/setup").c_str(), 0755), 0);
  for (const char* name : {"vimbrel", "Vimbrel-Set-up", "setu", "setup/vimbrel"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(install(makeProgram(name, "program")));
  }
  // The name has to be judged before anything is written, as not even the data folder may appear.
  EXPECT_FALSE(exists(data_));
  EXPECT_FALSE(exists(config_));
  EXPECT_TRUE(starts_.empty());
}

TEST_F(SelfInstall, NoProgramPathOrDataFolderDoesNotInstall) {
  const std::string program = makeProgram("Vimbrel-Setup", "program");
  EXPECT_FALSE(install(""));
  // Called directly because the install helper always passes data_.
  EXPECT_FALSE(selfInstallFrom(program, "", [this](const std::string& p, const std::string& f) -> Result<void> {
    starts_.emplace_back(p, f);
    return {};
  }));
  EXPECT_FALSE(exists(data_));
  EXPECT_TRUE(starts_.empty());
}

TEST_F(SelfInstall, TheTestProgramItselfIsNoSetupFile) {
  // Takes no arguments, so it works from the running test binary and not from a file made by
  // makeProgram.
  EXPECT_FALSE(selfInstall());
  EXPECT_FALSE(exists(data_));
  EXPECT_FALSE(exists(config_));
}

TEST_F(SelfInstall, AnEarlierInstallBecomesTheOldCopy) {
  std::filesystem::create_directories(folder_);
  writeFile(target_, "earlier", 0755);
  // With an old copy already present, the install must replace it: "earlier" moves to the name
  // with "~" and "older still" is gone.
  writeFile(target_ + "~", "older still", 0755);
  const std::string bytes = programBytes('b');
  ASSERT_TRUE(install(makeProgram("Vimbrel-Setup", bytes)));
  EXPECT_EQ(readFile(target_), bytes);
  EXPECT_EQ(readFile(target_ + "~"), "earlier");
  EXPECT_EQ(apptest::listDir(folder_), (std::vector<std::string>{"vimbrel", "vimbrel~"}));
}

TEST_F(SelfInstall, ATargetFolderThatCannotBeMadeStopsSilently) {
  std::filesystem::create_directories(data_);
  // A plain file where the folder should go makes creating the folder fail.
  writeFile(folder_, "not a folder");
  LogCapture logs;
  EXPECT_FALSE(install(makeProgram("Vimbrel-Setup", "program")));
  EXPECT_EQ(readFile(folder_), "not a folder");
  EXPECT_EQ(logs.lines(), std::vector<std::string>{});
  EXPECT_FALSE(exists(launcherPath()));
  EXPECT_FALSE(exists(autostartPath()));
  EXPECT_TRUE(starts_.empty());
}

TEST_F(SelfInstall, AProgramThatCannotBeOpenedStopsSilently) {
  LogCapture logs;
  // This fails at the open and leaves no log line, whereas the next test fails at the read and
  // does get one.
  EXPECT_FALSE(install(root_ / "downloads/Vimbrel-Setup"));  // never written
  EXPECT_EQ(logs.lines(), std::vector<std::string>{});
  EXPECT_FALSE(exists(autostartPath()));
  EXPECT_TRUE(starts_.empty());
}

// The copy fails after the program was opened (a folder opens, but does not read): the
// failure is logged, and the earlier install, its old copy included, stays as it was.
TEST_F(SelfInstall, AFailedCopyLeavesTheEarlierInstallWorking) {
  std::filesystem::create_directories(folder_);
  writeFile(target_, "earlier", 0755);
  writeFile(target_ + "~", "older still", 0755);
  const std::string program = root_ / "downloads/Vimbrel-Setup";
  ASSERT_EQ(::mkdir(program.c_str(), 0755), 0);

  LogCapture logs;
  EXPECT_FALSE(install(program));
  auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "install: read " + program + ": Is a directory");
  EXPECT_EQ(readFile(target_), "earlier");
  // Shows that the old copy is not replaced until the new one is complete. Moving the files first
  // would leave "earlier" here and lose "older still".
  EXPECT_EQ(readFile(target_ + "~"), "older still");
  EXPECT_EQ(apptest::listDir(folder_), (std::vector<std::string>{"vimbrel", "vimbrel~"}));
  EXPECT_FALSE(exists(autostartPath()));
  EXPECT_TRUE(starts_.empty());
}

TEST_F(SelfInstall, AFailedStartIsLoggedAndTheSetupFileServes) {
  startResult_ = fail("start " + target_ + ": Permission denied");
  LogCapture logs;
  const std::string bytes = programBytes('c');
  // The result follows the start and not the copy: it is false although the program was installed.
  EXPECT_FALSE(install(makeProgram("Vimbrel-Setup", bytes)));
  EXPECT_EQ(logs.lines(), std::vector<std::string>{"install: start " + target_ + ": Permission denied"});
  EXPECT_EQ(readFile(target_), bytes);  // installed all the same; the next run finds it
  EXPECT_EQ(starts_.size(), 1u);
}

TEST(StartInstalled, StartsWithNoArgumentsInTheFolderAndIsReaped) {
  TempDir dir;
  const std::string folder = dir / "inst folder";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const std::string program = folder + "/vimbrel";
  // Records the argument count, working folder and standard input, using the same rename so that a
  // poll never reads half a file.
  writeFile(program,
            "#!/bin/sh\n"
            "printf '%s\\n' \"$#\" \"$(pwd)\" \"$(readlink /proc/self/fd/0)\" > \"$0.tmp\"\n"
            "mv \"$0.tmp\" \"$0.out\"\n",
            0755);
  apptest::PipeOnStdin stdinPipe;
  auto started = startInstalled(program, folder);
  ASSERT_TRUE(started) << started.error().message();
  ASSERT_TRUE(apptest::waitFor([&] { return exists(program + ".out"); }));
  EXPECT_EQ(readFile(program + ".out"), "0\n" + folder + "\n/dev/null\n");
  EXPECT_TRUE(apptest::waitFor([] { return apptest::zombieChildren().empty(); }));
}

TEST(StartInstalled, AProgramThatCannotStartIsAnError) {
  TempDir dir;
  // The working folder exists, so the error can only come from the missing program.
  auto started = startInstalled(dir / "missing", dir.path());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), "start " + (dir / "missing") + ": No such file or directory");
}

}  // namespace
}  // namespace vimbrel::app
