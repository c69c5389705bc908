// Helpers shared by the tool runner's tests.
#pragma once

#include "support/files.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

namespace vimbrel::proc::test {

using ::vimbrel::testing::fileText;
using ::vimbrel::testing::writeFile;

// The process is gone or dead (a zombie that someone else has yet to reap).
inline bool notRunning(int pid) {
  std::string stat = fileText("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return true;
  char state = stat[close + 2];
  return state == 'Z' || state == 'X';
}

// No process is left in the group.
inline bool groupGone(int pgid) { return ::kill(-pgid, 0) == -1 && errno == ESRCH; }

// This process has no child left to reap: no zombie of ours, nothing still running.
inline bool noChildren() { return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

inline int openDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A NUL-terminated list, as printf '%s\0' writes it.
inline std::vector<std::string> splitNul(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\0') {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

}  // namespace vimbrel::proc::test
