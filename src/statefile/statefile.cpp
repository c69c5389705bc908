/*
 * Reads state files whole and keeps damaged ones from being lost at the next save. The loaders
 * call readIfPresent first; a file that cannot be opened or read goes to moveAside, while bytes
 * that were read but do not decode go to keepCopy, which leaves the original in place. Both report
 * by their result whether the path may be written over, so callers must heed a false.
 */
#include "statefile/statefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json/value.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/format.h"
#include "base/os.h"
#include "log/log.h"

namespace vimbrel::statefile {

// A missing file gives an empty optional, an empty file gives an empty string, and other failures
// give an error, so callers can tell the three apart.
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
      // Saved first, because close may change errno.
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

// Empty input counts as blank too, since there is no other character to find.
bool blank(std::string_view bytes) { return bytes.find_first_not_of(" \t\n\r") == std::string_view::npos; }

bool keepUnreadable(const std::string& path, std::string_view bytes) {
  // Blank bytes are tested first, as they would not parse as JSON. Only the syntax is judged here,
  // not the shape.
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

namespace {

// Renames `from` to `to` unless `to` exists; EEXIST when it does. Where the file system
// cannot refuse in the rename itself, a look first does (nothing else writes these names).
int renameUnlessTaken(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // These two mean that the file system or the kernel does not support the flag; other errors,
  // EEXIST among them, go to the caller.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  struct stat st {};
  // lstat does not follow links, so even a dangling link counts as a taken name.
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

// For "a.json", n = 1 gives "a.json.unreadable" and n = 2 gives "a.json.unreadable.2".
std::string asideName(const std::string& path, int n) {
  return n <= 1 ? path + ".unreadable" : strf("%s.unreadable.%d", path, n);
}

bool moveAside(const std::string& path, std::string_view why) {
  const std::string name = baseName(path);
  // An earlier copy kept aside stays: this one takes the first free name of
  // "<name>.unreadable", "<name>.unreadable.2", "<name>.unreadable.3" and so on.
  int err = 0;
  for (int n = 1; n <= kMostKeptAside; ++n) {
    const std::string aside = asideName(path, n);
    err = renameUnlessTaken(path, aside);
    if (err == 0) {
      log::logf("%s %s; it was moved aside as %s", name, why, baseName(aside));
      return true;
    }
    // Only a taken name is worth another try. When all the names are taken, err is still EEXIST
    // and the log says so.
    if (err != EEXIST) break;
  }
  log::logf("%s %s, and it could not be moved aside (%s): it is left as it is", name, why, os::errnoText(err));
  return false;
}

}  // namespace vimbrel::statefile
