// The lock is flock(2) on an open descriptor: the kernel drops it when the last
// descriptor of the open file goes, so a process that ended (crashed or killed) never
// leaves a lock behind, and a live holder is seen as EWOULDBLOCK.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/format.h"
#include "base/os.h"
#include "datalock/datalock.h"
#include "datalock/platform.h"

namespace vimbrel::datalock::platform {

namespace {

using os::errnoText;

// mkdir -p: every missing folder along the path, mode 0755.
Result<void> makeFolders(const std::string& folder) {
  if (folder.empty()) return fail("make the data folder: no folder given");
  for (std::size_t at = 1; at <= folder.size(); ++at) {
    if (at != folder.size() && folder[at] != '/') continue;
    const std::string part = folder.substr(0, at);
    if (::mkdir(part.c_str(), 0755) == 0 || errno == EEXIST) continue;
    return fail(errorf("make the data folder %s: %s", part, errnoText(errno)));
  }
  // EEXIST also comes from a file of that name; the open below would say so less clearly.
  struct stat st{};
  if (::stat(folder.c_str(), &st) != 0) return fail(errorf("make the data folder %s: %s", folder, errnoText(errno)));
  if (!S_ISDIR(st.st_mode)) return fail(errorf("make the data folder %s: %s", folder, errnoText(ENOTDIR)));
  return {};
}

}  // namespace

Result<int> tryLock(const std::string& folder) {
  if (auto made = makeFolders(folder); !made) return fail(made.error());
  const std::string path = folder + (folder.back() == '/' ? "" : "/") + "vimbrel.lock";
  // Close-on-exec: a child (FFmpeg, or the copy a restart starts) must not inherit the
  // descriptor, or it would keep the lock after this process has gone.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(errorf("open %s: %s", path, errnoText(errno)));
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return fd;
  const int err = errno;
  ::close(fd);
  if (err == EWOULDBLOCK) return fail(ErrHeld);
  return fail(errorf("lock %s: %s", path, errnoText(err)));
}

void release(int fd) { ::close(fd); }

}  // namespace vimbrel::datalock::platform
