#include "safefile/safefile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>

#include "base/format.h"
#include "base/os.h"
#include "safefile/testing.h"

namespace vimbrel::safefile {

const Error ErrFrozen("saving is frozen: Vimbrel is about to start again");

namespace {

constexpr int kRenameAttempts = 6;
constexpr auto kRenamePause = std::chrono::milliseconds(20);

// The gate: every gated write holds the shared side for its whole length, so Freeze
// (the exclusive side) returns only once no gated write is left in flight.
std::shared_mutex gate;
bool frozen = false;  // guarded by gate; set once, never cleared

std::mutex hookMu;
testing::RenameHook renameHook;

using os::errnoText;

std::uint64_t randomNumber() {
  std::uint64_t n = 0;
  // getrandom rather than a seeded engine: a forked child must not repeat its parent's
  // names (O_EXCL would catch it, but only after a wasted attempt).
  if (::getrandom(&n, sizeof n, 0) != static_cast<ssize_t>(sizeof n)) {
    n = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<std::uint64_t>(::getpid()) << 32);
  }
  return n % 10000000000ULL;  // ten digits at most keeps the names readable
}

// Returns 0 or the errno of the failed attempt.
int renameOnce(const std::string& from, const std::string& to) {
  testing::RenameHook hook;
  {
    std::lock_guard lock(hookMu);
    hook = renameHook;
  }
  if (hook) {
    if (int err = hook(from, to); err != 0) return err;
  }
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Makes the rename itself durable. The new content already is (the file was flushed
// before the rename), and the target has its new content under its name whatever this
// returns, so a failure here is not reported: it would tell the caller that a write
// which took place had failed.
void flushFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

Result<void> WriteFileAlways(const std::string& path, std::string_view bytes, mode_t mode) {
  if (path.empty() || path.back() == '/') return fail(errorf("write %q: no file name", path));
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);

  std::string temp;
  int fd = -1;
  for (int tries = 0; fd < 0; ++tries) {
    temp = strf("%s.%d.tmp", path, randomNumber());
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && (errno != EEXIST || tries >= 100)) {
      return fail(errorf("create a temporary file for %s: %s", path, errnoText(errno)));
    }
  }

  auto discard = [&](const Error& err) -> Result<void> {
    ::unlink(temp.c_str());
    return fail(err);
  };

  // The flush before the rename is what keeps a power cut from leaving the target empty
  // or cut short: without it the file system may put the new name on disk before the
  // new content.
  std::optional<Error> failed;
  if (int err = os::writeAll(fd, bytes); err != 0) {
    failed = errorf("write %s: %s", path, errnoText(err));
  } else if (::fsync(fd) != 0) {
    failed = errorf("flush %s: %s", path, errnoText(errno));
  }
  // The first error wins: a failed write often makes the close fail too.
  if (::close(fd) != 0 && !failed) failed = errorf("close %s: %s", path, errnoText(errno));
  if (failed) return discard(*failed);

  if (::chmod(temp.c_str(), mode) != 0) return discard(errorf("chmod %s: %s", path, errnoText(errno)));

  int err = 0;
  for (int attempt = 1; attempt <= kRenameAttempts; ++attempt) {
    err = renameOnce(temp, path);
    if (err == 0) break;
    if (attempt < kRenameAttempts) std::this_thread::sleep_for(kRenamePause);
  }
  if (err != 0) return discard(errorf("rename %s: %s", path, errnoText(err)));

  flushFolder(folder);
  return {};
}

Result<void> WriteFile(const std::string& path, std::string_view bytes, mode_t mode) {
  std::shared_lock lock(gate);
  if (frozen) return fail(ErrFrozen);
  return WriteFileAlways(path, bytes, mode);
}

void Freeze() {
  std::unique_lock lock(gate);
  frozen = true;
}

namespace testing {

void setRenameHook(RenameHook hook) {
  std::lock_guard lock(hookMu);
  renameHook = std::move(hook);
}

}  // namespace testing

}  // namespace vimbrel::safefile
