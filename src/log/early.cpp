// Early lines: written before the log file of the data folder is open, then carried
// into it by replayEarlyLog.
#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "base/os.h"
#include "log/internal.h"
#include "log/log.h"

namespace vimbrel::log {
namespace {

// Only the start-up path and the watchdog write early lines, one task at a time; the
// lock is there so that a stray caller cannot corrupt the list.
std::mutex earlyMu;
std::vector<std::string>& early() {
  static auto* lines = new std::vector<std::string>();  // never destroyed, like the log
  return *lines;
}

}  // namespace

namespace internal {
void clearEarly() {
  std::lock_guard lock(earlyMu);
  early().clear();
}
}  // namespace internal

void logLine(const std::string& dataDir, std::string_view message) {
  {
    std::lock_guard lock(earlyMu);
    early().emplace_back(message);
  }
  line(message);
  const std::string text = internal::makeLine(message);
  const std::string path = dataDir + "/vimbrel.log";
  internal::State& s = internal::state();
  // Under the log's lock, so that the append cannot interleave with a line of the
  // process log should both reach the same file.
  std::lock_guard lock(s.mu);
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)os::writeAll(fd, text);
  ::close(fd);
}

void replayEarlyLog() {
  std::vector<std::string> lines;
  {
    std::lock_guard lock(earlyMu);
    lines = early();
  }
  for (const std::string& message : lines) line(message);
}

}  // namespace vimbrel::log
