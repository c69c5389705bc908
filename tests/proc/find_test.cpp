// Where FFmpeg and FFprobe are found. "Beside the running program" is the test binary's
// folder, which a test cannot fill; testing::SetProgramFolder points it at a temporary
// folder instead, and PATH and the tools folder are temporary folders too.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "proc/proc.h"
#include "proc/testing.h"
#include "support.h"
#include "support/temp_dir.h"

namespace vimbrel::proc {
namespace {

using test::writeFile;

// A stand-in tool that prints its arguments, one a line.
const char* const kFakeTool = "#!/bin/sh\nprintf '%s\\n' \"$@\"\n";

// Four folders stand for the places searched: "beside" the program, "other" and then "path" on
// PATH, and "tools", which a test turns on with SetTools. "other" is empty unless a test fills it,
// so it normally does not get in the way of "path".
class FindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    savedPath_ = path != nullptr ? path : "";
    for (const char* f : {"beside", "path", "tools", "other"}) std::filesystem::create_directory(tmp_ / f);
    // A relative entry and an empty one are never searched.
    ::setenv("PATH", (tmp_ / "other" + "::relative:" + tmp_ / "path").c_str(), 1);
    testing::SetProgramFolder(tmp_ / "beside");
    // Found paths are remembered until SetTools, so this call follows the changes to PATH and the
    // program folder.
    SetTools("");
  }
  void TearDown() override {
    ::setenv("PATH", savedPath_.c_str(), 1);
    testing::SetProgramFolder(std::nullopt);
    SetTools("");
  }
  // Puts an executable fake tool in the folder and returns its path, the very string find should
  // give back.
  std::string tool(const std::string& folder, const std::string& name = "ffmpeg") {
    std::string p = tmp_ / folder + "/" + name;
    writeFile(p, kFakeTool, 0755);
    return p;
  }

  vimbrel::testing::TempDir tmp_;
  std::string savedPath_;
};

TEST_F(FindTest, BesideThenPathThenTools) {
  struct Case {
    const char* label;
    bool beside, onPath, inTools;
    const char* want;  // the folder, or nullptr for the bare name
  };
  const Case cases[] = {
      {"all three: beside wins", true, true, true, "beside"},
      {"beside and tools", true, false, true, "beside"},
      {"path and tools", false, true, true, "path"},
      {"tools only", false, false, true, "tools"},
      {"nowhere", false, false, false, nullptr},
  };
  for (const auto& c : cases) {
    for (const char* name : {"ffmpeg", "ffprobe"}) {
      // Clears what the last round left; removing a file that is not there is no error.
      for (const char* f : {"beside", "path", "tools"}) std::filesystem::remove(tmp_ / f + "/" + name);
      if (c.beside) tool("beside", name);
      if (c.onPath) tool("path", name);
      if (c.inTools) tool("tools", name);
      // Needed in each round, after the files are in place, to drop the remembered answer. Without
      // it the path found in "beside" for the first case would still be returned in "path and
      // tools".
      SetTools(tmp_ / "tools");
      std::string want = c.want != nullptr ? tmp_ / c.want + "/" + name : name;
      EXPECT_EQ(find(name), want) << c.label << ", " << name;
      EXPECT_EQ(Have(name), c.want != nullptr) << c.label << ", " << name;
    }
  }
}

TEST_F(FindTest, OnlyExecutableRegularFilesCount) {
  // Three wrong candidates come before the right one in the search: a folder, a dangling link and
  // a file without the execute bit. Each must be passed over without ending the search.
  std::filesystem::create_directory(tmp_ / "beside/ffmpeg");          // a folder
  writeFile(tmp_ / "path/ffmpeg", kFakeTool, 0644);                   // not executable
  std::filesystem::create_symlink(tmp_ / "nowhere", tmp_ / "other/ffmpeg");  // dangling link
  std::string inTools = tool("tools");
  SetTools(tmp_ / "tools");
  EXPECT_EQ(find("ffmpeg"), inTools);

  // A link to a program is a program.
  std::filesystem::remove(tmp_ / "other/ffmpeg");
  std::filesystem::create_symlink(inTools, tmp_ / "other/ffmpeg");
  // The same folder again, just to forget the path in "tools" that the first find remembered.
  SetTools(tmp_ / "tools");
  // The answer is the path of the link, not of the program it points to.
  EXPECT_EQ(find("ffmpeg"), tmp_ / "other/ffmpeg");
}

TEST_F(FindTest, RememberedUntilSetTools) {
  std::string onPath = tool("path");
  EXPECT_EQ(find("ffmpeg"), onPath);
  // "beside" ranks before "path", yet the remembered path keeps winning until SetTools.
  std::string beside = tool("beside");
  std::filesystem::remove(onPath);
  EXPECT_EQ(find("ffmpeg"), onPath) << "a found path stays until SetTools, even when the file went";
  SetTools(tmp_ / "tools");
  EXPECT_EQ(find("ffmpeg"), beside);
}

TEST_F(FindTest, NothingFoundIsNotRemembered) {
  EXPECT_EQ(find("ffprobe"), "ffprobe");
  EXPECT_FALSE(Have("ffprobe"));
  std::string onPath = tool("path", "ffprobe");
  // Found with no SetTools in between: a tool installed after a failed lookup is picked up at the
  // next one.
  EXPECT_EQ(find("ffprobe"), onPath);
  EXPECT_TRUE(Have("ffprobe"));
}

TEST_F(FindTest, OtherProgramsAreNotLookedUp) {
  // The files exist on PATH and are executable, so the name alone decides. "ffmpeg.exe" and
  // "FFmpeg" show that the match is exact, including case.
  for (const char* name : {"reg", "powershell", "sh", "ffmpeg.exe", "FFmpeg"}) {
    tool("path", name);
    EXPECT_EQ(find(name), name);
    EXPECT_FALSE(Have(name));
  }
}

// The builder: found, confined and run.
TEST_F(FindTest, CommandRunsTheFoundToolConfined) {
  tool("tools");
  SetTools(tmp_ / "tools");
  auto [out, err] = Command({}, "ffmpeg", {"-i", "a b.mkv", "-f", "null", "-"}).Output();
  ASSERT_TRUE(err) << err.error().message();
  // The fake tool prints what it received: the builder put the protocol limit before "-i", and "a
  // b.mkv" stayed one argument.
  EXPECT_EQ(out, "-protocol_whitelist\nfile,pipe\n-i\na b.mkv\n-f\nnull\n-\n");
}

TEST_F(FindTest, AMissingToolFailsAtStart) {
  Cmd c = Command({}, "ffmpeg", {"-version"});
  // The builder does not fail on a missing tool; it keeps the bare name, and the error comes from
  // Run.
  EXPECT_EQ(c.path, "ffmpeg");
  auto r = c.Run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "fork/exec ffmpeg: No such file or directory");
  EXPECT_FALSE(r.error().is(ErrExit));
  EXPECT_TRUE(test::noChildren());
}

TEST_F(FindTest, ConcurrentLookupsSeeACompleteAnswer) {
  std::string a = tool("tools");
  std::filesystem::create_directory(tmp_ / "tools2");
  // The second valid answer. In the loop below, any other result, the bare name included, means a
  // finder saw a half-made change.
  std::string b2 = tmp_ / "tools2/ffmpeg";
  writeFile(b2, kFakeTool, 0755);
  SetTools(tmp_ / "tools");
  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    for (int i = 0; i < 2000; ++i) SetTools(i % 2 == 0 ? tmp_ / "tools" : tmp_ / "tools2");
    stop = true;
  });
  std::vector<std::thread> finders;
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t) {
    finders.emplace_back([&] {
      while (!stop) {
        std::string p = find("ffmpeg");
        // Just the first wrong path is reported; bad++ returns 0 once, and later ones are merely
        // counted.
        if (p != a && p != b2 && bad++ == 0) ADD_FAILURE() << p;
      }
    });
  }
  // The flipper sets stop after its 2000 changes, which is what lets the finders leave their
  // loops.
  flipper.join();
  for (auto& f : finders) f.join();
  EXPECT_EQ(bad, 0);
}

}  // namespace
}  // namespace vimbrel::proc
