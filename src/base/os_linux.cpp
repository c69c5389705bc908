#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "base/os.h"

namespace vimbrel::os {

std::string errnoText(int err) {
  // The GNU form: it returns the text, which need not be in the buffer.
  char buf[256];
  return std::string(::strerror_r(err, buf, sizeof buf));
}

Result<std::string> executablePath() {
  std::vector<char> buf(256);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return fail(errnoText(errno));
    if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<std::size_t>(n));
    if (buf.size() >= (1u << 20)) return fail("the path is too long");
    buf.resize(buf.size() * 2);
  }
}

int usableProcessors() {
  // A mask as large as the kernel's: a fixed cpu_set_t holds 1024 processors, and the call
  // fails with EINVAL when the kernel's is larger.
  for (int most = 1024; most <= (1 << 16); most *= 2) {
    cpu_set_t* set = CPU_ALLOC(most);
    if (set == nullptr) break;
    const std::size_t size = CPU_ALLOC_SIZE(most);
    CPU_ZERO_S(size, set);
    const int rc = ::sched_getaffinity(0, size, set);
    const int count = rc == 0 ? CPU_COUNT_S(size, set) : 0;
    const int err = errno;
    CPU_FREE(set);
    if (rc == 0) return std::max(count, 1);
    if (err != EINVAL) break;
  }
  return static_cast<int>(std::max(std::thread::hardware_concurrency(), 1u));
}

std::expected<std::string, int> readRegularFile(const std::string& path, std::size_t cap, Links links) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (links == Links::refuse ? O_NOFOLLOW : 0)));
  if (!fd) return std::unexpected(errno);
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
  if (S_ISDIR(st.st_mode)) return std::unexpected(EISDIR);
  if (!S_ISREG(st.st_mode)) return std::unexpected(EINVAL);
  if (static_cast<std::uint64_t>(st.st_size) > cap) return std::unexpected(EFBIG);

  std::string out;
  // One byte more than the file holds, so the read that meets its end needs no growing;
  // more only when the file grew since fstat.
  std::size_t room = static_cast<std::size_t>(st.st_size) + 1;
  for (;;) {
    const std::size_t had = out.size();
    int err = 0;
    bool filled = false;
    out.resize_and_overwrite(had + room, [&](char* p, std::size_t n) {
      std::size_t got = had;
      while (got < n) {
        const ssize_t r = ::read(fd.get(), p + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
          err = errno;
          break;
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
      }
      filled = got == n;
      return got;
    });
    if (err != 0) return std::unexpected(err);
    if (out.size() > cap) return std::unexpected(EFBIG);
    if (!filled) return out;
    room = std::min(cap + 1 - out.size(), out.size() + 4096);
  }
}

int writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace vimbrel::os
