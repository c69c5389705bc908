#include "statefile/statefile.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/json/value.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/format.h"
#include "base/os.h"
#include "log/log.h"

namespace vimbrel::statefile {

Result<std::optional<std::string>> readIfPresent(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(strf("open %s: %s", path, os::errnoText(errno)));
  }
  std::string bytes;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(strf("read %s: %s", path, os::errnoText(err)));
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(bytes));
}

namespace {

std::string baseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool blank(std::string_view bytes) { return bytes.find_first_not_of(" \t\n\r") == std::string_view::npos; }

bool keepUnreadable(const std::string& path, std::string_view bytes) {
  if (blank(bytes) || json::parse(bytes)) return true;
  return keepCopy(path, bytes);
}

bool keepCopy(const std::string& path, std::string_view bytes) {
  const std::string name = baseName(path);
  if (auto kept = safefile::WriteFile(path + ".unreadable", bytes, 0600); !kept) {
    log::logf("%s cannot be read, and no copy of it could be kept: %v", name, kept.error());
    return false;
  }
  log::logf("%s cannot be read; a copy was kept as %s.unreadable", name, name);
  return true;
}

bool moveAside(const std::string& path, std::string_view why) {
  const std::string name = baseName(path);
  if (std::rename(path.c_str(), (path + ".unreadable").c_str()) == 0) {
    log::logf("%s %s; it was moved aside as %s.unreadable", name, why, name);
    return true;
  }
  log::logf("%s %s, and it could not be moved aside (%s): it is left as it is", name, why, os::errnoText(errno));
  return false;
}

}  // namespace vimbrel::statefile
