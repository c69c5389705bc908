// The library's way to the real file system on Linux: one listing per folder and one
// fstatat per entry (the entry itself, links not followed), as a plain `find` does.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/format.h"
#include "base/os.h"
#include "media/library.h"
#include "media/probe.h"

namespace vimbrel::media {

namespace {

using os::errnoText;

// The error of a path: its message names the path, its cause is the system's text alone
// (what the scan logs).
Error pathError(std::string_view op, const std::string& path, int err) {
  const Error cause(errnoText(err));
  return Error(strf("%s %s: %s", op, path, cause.message()), cause);
}

FileFacts factsOf(const struct stat& st) {
  return FileFacts{static_cast<std::int64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec)};
}

DirEntry fromStat(std::string name, const struct stat& st) {
  DirEntry e;
  e.name = std::move(name);
  e.dev = static_cast<std::uint64_t>(st.st_dev);
  e.ino = static_cast<std::uint64_t>(st.st_ino);
  if (S_ISREG(st.st_mode)) {
    e.kind = DirEntry::Kind::File;
  } else if (S_ISDIR(st.st_mode)) {
    e.kind = DirEntry::Kind::Dir;
  } else if (S_ISLNK(st.st_mode)) {
    e.kind = DirEntry::Kind::Link;
    return e;  // the link's own size and time say nothing of the file it leads to
  } else {
    e.kind = DirEntry::Kind::Other;
  }
  e.facts = factsOf(st);
  return e;
}

// An entry whose status query failed (it vanished since the listing): the listing's
// own type, when it gave one.
DirEntry fromType(std::string name, unsigned char type) {
  DirEntry e;
  e.name = std::move(name);
  switch (type) {
    case DT_REG: e.kind = DirEntry::Kind::File; break;
    case DT_DIR: e.kind = DirEntry::Kind::Dir; break;
    case DT_LNK: e.kind = DirEntry::Kind::Link; break;
    default: e.kind = DirEntry::Kind::Other; break;  // without facts: not known
  }
  return e;
}

Result<std::vector<DirEntry>> linuxReadDir(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(pathError("open", dir, errno));
  std::vector<DirEntry> out;
  struct stat self{};
  if (::fstat(fd, &self) == 0) {
    DirEntry e = fromStat(".", self);
    out.push_back(std::move(e));
  }
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(pathError("open", dir, err));
  }
  const int dfd = ::dirfd(d);
  for (;;) {
    errno = 0;
    const struct dirent* de = ::readdir(d);
    if (de == nullptr) {
      if (errno != 0) {
        const int err = errno;
        ::closedir(d);
        return std::unexpected(pathError("readdir", dir, err));
      }
      break;
    }
    const std::string_view name(de->d_name);
    if (name == "." || name == "..") continue;
    struct stat st{};
    if (::fstatat(dfd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      out.push_back(fromStat(std::string(name), st));
    } else {
      out.push_back(fromType(std::string(name), de->d_type));
    }
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

std::optional<FileFacts> linuxStatFile(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return factsOf(st);
}

std::optional<std::string> linuxRealPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return std::nullopt;
  std::string out(real);
  std::free(real);
  return out;
}

}  // namespace

Result<std::vector<DirEntry>> LinuxLibraryFiles::readDir(const std::string& dir) { return linuxReadDir(dir); }

std::optional<FileFacts> LinuxLibraryFiles::statFile(const std::string& path) { return linuxStatFile(path); }

std::optional<std::string> LinuxLibraryFiles::realPath(const std::string& path) { return linuxRealPath(path); }

Result<std::string> LinuxLibraryFiles::openSub(const std::string& path, std::size_t max) {
  return readFileStart(path, max);
}

Result<Info> LinuxLibraryFiles::probe(const std::string& path) { return Probe(path); }

LibraryFiles& linuxLibraryFiles() {
  static LinuxLibraryFiles files;
  return files;
}

}  // namespace vimbrel::media
