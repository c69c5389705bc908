// The log file of the data folder and the early lines. The log is one per process, so
// each test starts from a reset log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log/log.h"
#include "log/testing.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace vimbrel::log {
namespace {

using ::vimbrel::testing::TempDir;

using Lines = std::vector<std::string>;

using ::vimbrel::testing::fileText;
using ::vimbrel::testing::writeFile;

// The messages of a log text, each line checked for its stamp ("2006/01/02 15:04:05 ").
// (No std::regex: it recurses per character, and some lines here are long.)
bool stamped(const std::string& line) {
  static const std::string shape = "dddd/dd/dd dd:dd:dd ";
  if (line.size() < shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i]) return false;
  }
  return true;
}

Lines messages(const std::string& text) {
  Lines out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    out.push_back(stamped(line) ? line.substr(20) : "UNSTAMPED " + line);
  }
  return out;
}

Lines fileMessages(const std::string& path) { return messages(fileText(path)); }

// Standard error into a file while it lives.
class CaptureStderr {
 public:
  CaptureStderr() {
    char name[] = "/tmp/vimbrel-log-stderr-XXXXXX";
    file_ = ::mkstemp(name);
    path_ = name;
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(file_, STDERR_FILENO);
  }
  ~CaptureStderr() {
    restore();
    ::close(file_);
    ::unlink(path_.c_str());
  }
  Lines messages() {
    restore();
    return log::messages(fileText(path_));
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  int file_ = -1, saved_ = -1;
  std::string path_;
};

mode_t modeOf(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class LogFile : public ::testing::Test {
 protected:
  void SetUp() override { testing::reset(); }
  void TearDown() override { testing::reset(); }
  std::string current() const { return dir / "vimbrel.log"; }
  std::string previous() const { return dir / "vimbrel.previous.log"; }
  TempDir dir;
};

TEST_F(LogFile, RotatesAtStart) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> before;
    Lines wantCurrent;
    std::optional<Lines> wantPrevious;  // nothing: no previous log
  };
  const std::string old = "2026/01/01 10:00:00 old run\n";
  const Case cases[] = {
      {"no logs", [](const TempDir&) {}, {"this run"}, std::nullopt},
      {"only a previous log", [](const TempDir& d) { writeFile(d / "vimbrel.previous.log", "older\n"); },
       {"this run"}, std::nullopt},
      {"a log", [&](const TempDir& d) { writeFile(d / "vimbrel.log", old); }, {"this run"}, Lines{"old run"}},
      {"a log and a previous one",
       [&](const TempDir& d) {
         writeFile(d / "vimbrel.log", old);
         writeFile(d / "vimbrel.previous.log", "2025/01/01 10:00:00 older run\n");
       },
       {"this run"}, Lines{"old run"}},
      // The old log cannot be moved aside: this run goes on at its end.
      {"a folder in the previous log's place",
       [&](const TempDir& d) {
         writeFile(d / "vimbrel.log", old);
         std::filesystem::create_directories(d / "vimbrel.previous.log/inside");
       },
       {"old run", "this run"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::reset();
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directory(dir.path());
    c.before(dir);
    const mode_t oldMask = ::umask(022);
    ASSERT_TRUE(openLogFile(dir.path()));
    ::umask(oldMask);
    setStandardError(false);
    line("this run");
    EXPECT_EQ(fileMessages(current()), c.wantCurrent);
    EXPECT_EQ(modeOf(current()), 0600u);
    if (c.wantPrevious) {
      EXPECT_EQ(fileMessages(previous()), *c.wantPrevious);
    } else if (std::filesystem::is_regular_file(previous())) {
      ADD_FAILURE() << "a previous log was left: " << fileText(previous());
    }
  }
}

// Early lines reach standard error at once, the old log at once (they end it once the
// log is rotated) and the new log when they are replayed (they begin it).
TEST_F(LogFile, EarlyLinesEndThePreviousLogAndBeginTheNewOne) {
  writeFile(current(), "2026/01/01 10:00:00 old run\n");
  CaptureStderr stderrText;
  logLine(dir.path(), "data: the migration failed");
  logLinef(dir.path(), "update: rolled back to %s (%d)", "2026.12.01", 3);
  EXPECT_EQ(fileMessages(current()),
            (Lines{"old run", "data: the migration failed", "update: rolled back to 2026.12.01 (3)"}));

  ASSERT_TRUE(openLogFile(dir.path()));
  line("listening");
  EXPECT_EQ(fileMessages(previous()),
            (Lines{"old run", "data: the migration failed", "update: rolled back to 2026.12.01 (3)"}));
  EXPECT_EQ(fileMessages(current()),
            (Lines{"data: the migration failed", "update: rolled back to 2026.12.01 (3)", "listening"}));
  EXPECT_EQ(stderrText.messages(),
            (Lines{"data: the migration failed", "update: rolled back to 2026.12.01 (3)", "data: the migration failed",
                   "update: rolled back to 2026.12.01 (3)", "listening"}));
}

TEST_F(LogFile, LinesGoToTheFileThenStandardErrorThenTheSinks) {
  ASSERT_TRUE(openLogFile(dir.path()));
  Lines order;
  addSink([&](std::string_view text) {
    // By the time a sink hears a line, the file already holds it.
    const Lines inFile = fileMessages(current());
    order.push_back(inFile.empty() ? "not in the file" : inFile.back());
    EXPECT_EQ(messages(std::string(text)), Lines{inFile.back()});
  });
  CaptureStderr stderrText;
  line("first");
  logf("second %q", "x");
  line("third\n");  // the line feed it has is its last
  EXPECT_EQ(order, (Lines{"first", "second \"x\"", "third"}));
  EXPECT_EQ(stderrText.messages(), (Lines{"first", "second \"x\"", "third"}));
  EXPECT_EQ(fileMessages(current()), (Lines{"first", "second \"x\"", "third"}));
}

// Without a log file (the data folder cannot hold one) everything stays on standard
// error: an early line still reaches it, and the failed open replays nothing.
TEST_F(LogFile, WithoutAFileTheLogStaysOnStandardError) {
  const std::string missing = dir / "missing";
  CaptureStderr stderrText;
  logLine(missing, "data: cannot make the folder");
  EXPECT_FALSE(openLogFile(missing));
  line("still here");
  EXPECT_EQ(stderrText.messages(), (Lines{"data: cannot make the folder", "still here"}));
  EXPECT_FALSE(std::filesystem::exists(missing));
}

// A file that refuses lines (a full disk; here the file size limit) does not silence
// standard error.
TEST_F(LogFile, AFullDiskDoesNotSilenceStandardError) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(out[0]);
    ::dup2(out[1], STDERR_FILENO);
    if (!openLogFile(dir.path())) ::_exit(2);
    line("fits");
    std::signal(SIGXFSZ, SIG_IGN);
    const rlim_t size = static_cast<rlim_t>(std::filesystem::file_size(current()));
    const rlimit limit{size, RLIM_INFINITY};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
    line("the disk is full");
    ::_exit(0);
  }
  ::close(out[1]);
  std::string said;
  char buf[512];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(messages(said), (Lines{"fits", "the disk is full"}));
  EXPECT_EQ(fileMessages(current()), Lines{"fits"});
}

// Lines of concurrent threads come out whole, in the file and on standard error.
TEST_F(LogFile, ConcurrentLinesDoNotInterleave) {
  ASSERT_TRUE(openLogFile(dir.path()));
  CaptureStderr stderrText;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      const std::string body(static_cast<std::size_t>(100 + t * 3000), static_cast<char>('a' + t));
      for (int i = 0; i < 50; ++i) line(body);
    });
  }
  for (auto& t : threads) t.join();
  for (const Lines& lines : {fileMessages(current()), stderrText.messages()}) {
    ASSERT_EQ(lines.size(), 400u);
    for (const std::string& l : lines) {
      ASSERT_FALSE(l.empty());
      EXPECT_EQ(l.size(), static_cast<std::size_t>(100 + (l[0] - 'a') * 3000));
      EXPECT_EQ(l.find_first_not_of(l[0]), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace vimbrel::log
