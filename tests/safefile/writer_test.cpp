#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "safefile/helpers.h"
#include "safefile/safefile.h"
#include "safefile/testing.h"

namespace vimbrel::safefile {
namespace {

using test::readFile;
using test::TempDir;

mode_t modeOf(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class Writer : public ::testing::Test {
 protected:
  void TearDown() override { testing::setRenameHook(nullptr); }
  TempDir dir;
};

TEST_F(Writer, WritesNewAndReplacesOldContentWithNothingLeftBeside) {
  const std::string target = dir / "devices.json";
  for (const std::string& bytes : std::vector<std::string>{"{\"a\":1}", "", "a longer second content\n", std::string(200000, 'x')}) {
    ASSERT_TRUE(WriteFile(target, bytes, 0600)) << bytes.size();
    EXPECT_EQ(readFile(target), bytes);
    EXPECT_EQ(dir.names(), std::set<std::string>{"devices.json"});
  }
}

// The mode is set exactly, whatever the umask, and on every write (the new file
// replaces the old one, with its own mode).
TEST_F(Writer, AppliesTheGivenModeDespiteTheUmask) {
  const std::string target = dir / "state.json";
  const mode_t oldMask = ::umask(077);
  for (mode_t mode : {0644, 0600, 0640, 0400, 0600}) {
    ASSERT_TRUE(WriteFileAlways(target, "x", mode));
    EXPECT_EQ(modeOf(target), mode) << std::oct << mode;
  }
  ::umask(oldMask);
}

// What the rename puts in place is already whole and has its final mode, under a
// temporary name beside the target of the form <base>.<digits>.tmp.
TEST_F(Writer, RenamesAFinishedTemporaryFileBesideTheTarget) {
  const std::string target = dir / "config.json";
  std::vector<std::string> temps;
  testing::setRenameHook([&](const std::string& from, const std::string& to) {
    EXPECT_EQ(to, target);
    EXPECT_EQ(readFile(from), "{\"new\":true}");
    EXPECT_EQ(modeOf(from), 0644u);
    temps.push_back(from);
    return 0;
  });
  ASSERT_TRUE(WriteFile(target, "{\"new\":true}", 0644));
  ASSERT_TRUE(WriteFile(target, "{\"new\":true}", 0644));
  ASSERT_EQ(temps.size(), 2u);
  const std::regex pattern(std::regex_replace(target, std::regex(R"([.^$|()\[\]{}*+?\\/])"), R"(\$&)") +
                           R"(\.[0-9]+\.tmp)");
  for (const std::string& t : temps) EXPECT_TRUE(std::regex_match(t, pattern)) << t;
  EXPECT_NE(temps[0], temps[1]);
  EXPECT_EQ(dir.names(), std::set<std::string>{"config.json"});
}

// A rename that keeps failing is tried six times, 20 ms apart; a failure that clears
// before then costs nothing but the wait.
TEST_F(Writer, RetriesAFailedRenameSixTimes) {
  struct Case {
    int failures;
    int wantAttempts;
    bool wantOK;
  } cases[] = {{1, 2, true}, {5, 6, true}, {6, 6, false}, {100, 6, false}};
  const std::string target = dir / "profiles.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failures);
    ASSERT_TRUE(WriteFile(target, "old", 0600));
    std::vector<std::chrono::steady_clock::time_point> attempts;
    testing::setRenameHook([&](const std::string&, const std::string&) {
      attempts.push_back(std::chrono::steady_clock::now());
      return static_cast<int>(attempts.size()) <= c.failures ? EBUSY : 0;
    });
    auto written = WriteFile(target, "new", 0600);
    testing::setRenameHook(nullptr);

    ASSERT_EQ(static_cast<int>(attempts.size()), c.wantAttempts);
    const auto spread = attempts.back() - attempts.front();
    EXPECT_GE(spread, std::chrono::milliseconds(20 * (c.wantAttempts - 1)));
    EXPECT_LT(spread, std::chrono::milliseconds(20 * (c.wantAttempts - 1) + 400));
    EXPECT_EQ(written.has_value(), c.wantOK);
    if (c.wantOK) {
      EXPECT_EQ(readFile(target), "new");
    } else {
      EXPECT_EQ(written.error().message(), "rename " + target + ": " + std::strerror(EBUSY));
      EXPECT_EQ(readFile(target), "old");
    }
    EXPECT_EQ(dir.names(), std::set<std::string>{"profiles.json"});
  }
}

TEST_F(Writer, FailsCleanlyWhereNothingCanBeWritten) {
  ASSERT_TRUE(WriteFile(dir / "file", "x", 0600));
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
  ASSERT_TRUE(WriteFile(dir / "folder/inside", "x", 0600));
  struct Case {
    std::string path;
    std::string wantPrefix;
  } cases[] = {
      {dir / "missing/config.json", "create a temporary file for " + dir / "missing/config.json" + ": " + std::strerror(ENOENT)},
      {dir / "file/config.json", "create a temporary file for " + dir / "file/config.json" + ": " + std::strerror(ENOTDIR)},
      {dir / "folder", "rename " + dir / "folder" + ": "},
      {dir.path() + "/", "write \"" + dir.path() + "/\": no file name"},
      {"", "write \"\": no file name"},
  };
  for (const Case& c : cases) {
    auto written = WriteFileAlways(c.path, "bytes", 0600);
    ASSERT_FALSE(written) << c.path;
    EXPECT_EQ(written.error().message().substr(0, c.wantPrefix.size()), c.wantPrefix) << written.error().message();
  }
  EXPECT_EQ(dir.names(), (std::set<std::string>{"file", "folder"}));
  EXPECT_EQ(TempDir::namesIn(dir / "folder"), std::set<std::string>{"inside"});
}

// A write that the file system refuses half-way (here the file size limit, as a full
// disk would) removes its temporary file and leaves the target as it was.
TEST_F(Writer, AFailedWriteLeavesTheTargetAsItWas) {
  const std::string target = dir / "watched.json";
  ASSERT_TRUE(WriteFile(target, "old", 0600));
  test::inChild([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1000, RLIM_INFINITY};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    auto written = WriteFile(target, std::string(5000, 'n'), 0600);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "write " + target + ": " + std::strerror(EFBIG));
  });
  EXPECT_EQ(readFile(target), "old");
  EXPECT_EQ(dir.names(), std::set<std::string>{"watched.json"});
}

// Writers of one target do not wait for each other; a reader meanwhile only ever sees
// a whole version, and no temporary file outlives its write.
TEST_F(Writer, ConcurrentWritersAndAReaderSeeOnlyWholeVersions) {
  const std::string target = dir / "userdata.json";
  ASSERT_TRUE(WriteFile(target, test::version(0), 0600));
  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, reads{0};
  std::thread reader([&] {
    while (!done) {
      auto bytes = readFile(target);
      if (!bytes || !test::versionOf(*bytes)) ++torn;
      ++reads;
    }
  });
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int t = 0; t < 6; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 1; i <= 15; ++i) {
        if (!WriteFile(target, test::version(static_cast<std::uint64_t>(t * 1000 + i)), 0600)) ++failures;
      }
    });
  }
  for (auto& w : writers) w.join();
  done = true;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  auto last = test::versionOf(*readFile(target));
  ASSERT_TRUE(last);
  EXPECT_EQ(*last % 1000, 15u);
  EXPECT_EQ(dir.names(), std::set<std::string>{"userdata.json"});
}

}  // namespace
}  // namespace vimbrel::safefile
