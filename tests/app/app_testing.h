// Small helpers of the start-up tests: a temporary folder, environment variables set for
// one test, captured log lines, whole-file reads and writes, and a look for zombies.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "log/log.h"
#include "support/environment.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace vimbrel::apptest {

using ::vimbrel::testing::EnvGuard;
using ::vimbrel::testing::LogCapture;
using ::vimbrel::testing::readFile;
using ::vimbrel::testing::TempDir;

// A file with these bytes and permission bits.
inline void writeFile(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
  ::vimbrel::testing::writeFile(path, bytes, mode);
}

inline bool exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

inline std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Puts the read end of a pipe on standard input while it lives, so that a child that
// reads "/dev/null" there got it from the spawn, not from whoever ran the tests.
class PipeOnStdin {
 public:
  PipeOnStdin() {
    saved_ = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      ::dup2(fds[0], STDIN_FILENO);
      ::close(fds[0]);
      writeEnd_ = fds[1];
    }
  }
  ~PipeOnStdin() {
    if (saved_ >= 0) {
      ::dup2(saved_, STDIN_FILENO);
      ::close(saved_);
    }
    if (writeEnd_ >= 0) ::close(writeEnd_);
  }
  PipeOnStdin(const PipeOnStdin&) = delete;
  PipeOnStdin& operator=(const PipeOnStdin&) = delete;

 private:
  int saved_ = -1;
  int writeEnd_ = -1;
};

// Polls `done` for up to ten seconds.
inline bool waitFor(const std::function<bool()>& done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// The ids of this process's children that have ended and were not reaped.
inline std::vector<int> zombieChildren() {
  std::vector<int> zombies;
  DIR* proc = ::opendir("/proc");
  if (!proc) return zombies;
  const int self = static_cast<int>(::getpid());
  while (dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    auto stat = readFile(std::string("/proc/") + e->d_name + "/stat");
    if (!stat) continue;
    auto close = stat->rfind(')');  // the command name may hold blanks and parentheses
    if (close == std::string::npos) continue;
    std::istringstream rest(stat->substr(close + 1));
    char state = 0;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid == self && state == 'Z') zombies.push_back(std::atoi(e->d_name));
  }
  ::closedir(proc);
  return zombies;
}

}  // namespace vimbrel::apptest
