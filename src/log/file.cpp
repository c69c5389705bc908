// The log file of the data folder: vimbrel.log for this run, vimbrel.previous.log for
// the one before.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "log/internal.h"
#include "log/log.h"

namespace vimbrel::log {

bool openLogFile(const std::string& dataDir) {
  const std::string current = dataDir + "/vimbrel.log";
  const std::string previous = dataDir + "/vimbrel.previous.log";
  ::unlink(previous.c_str());
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_APPEND;
  // When the old log cannot be moved aside (a folder in the way, say), this run goes on
  // at its end rather than erasing it.
  if (::rename(current.c_str(), previous.c_str()) == 0 || errno == ENOENT) flags |= O_TRUNC;
  // O_APPEND in both cases: a line another process appends (an early line of the update
  // watchdog) then never lands on top of ours.
  const int fd = ::open(current.c_str(), flags, 0600);
  if (fd < 0) return false;
  ::fchmod(fd, 0600);  // an old log continued keeps the mode it had otherwise
  {
    internal::State& s = internal::state();
    std::lock_guard lock(s.mu);
    if (s.file >= 0) ::close(s.file);
    s.file = fd;
  }
  replayEarlyLog();
  return true;
}

}  // namespace vimbrel::log
