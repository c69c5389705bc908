#include <unistd.h>

#include <cerrno>
#include <cstring>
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
