/*
 * Puts the files of the tools download on the real disk through plain system calls. SystemDisk
 * opens a file, sets its exact mode and hands the descriptor to a SystemFile, which owns it from
 * then on; failures come back as text naming the path. A writer has to call close itself to learn
 * of a late write error, since the destructor closes silently.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/format.h"
#include "base/os.h"
#include "server/tools/tools_disk.h"

namespace vimbrel::server {
namespace {

class SystemFile final : public ToolsFile {
 public:
  SystemFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~SystemFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  SystemFile(const SystemFile&) = delete;
  SystemFile& operator=(const SystemFile&) = delete;

  Result<void> write(std::string_view bytes) override {
    if (fd_ < 0) return fail("write " + path_ + ": the file is closed");
    if (int err = os::writeAll(fd_, bytes); err != 0) return fail("write " + path_ + ": " + os::errnoText(err));
    return {};
  }
  Result<void> close() override {
    if (fd_ < 0) return {};
    const int rc = ::close(fd_);
    // Forgotten even when close failed: Linux has released the number by then, and closing it
    // again could hit another file.
    fd_ = -1;
    if (rc != 0) return fail("close " + path_ + ": " + os::errnoText(errno));
    return {};
  }

 private:
  int fd_;
  std::string path_;
};

class SystemDisk final : public ToolsDisk {
 public:
  Result<void> makeFolder(const std::string& folder) override {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail("make " + folder + ": " + ec.message());
    // create_directories accepts a folder that is already there, whatever its mode, so the mode is
    // set on each call; parents are left as they are.
    if (::chmod(folder.c_str(), 0700) != 0) return fail("make " + folder + ": " + os::errnoText(errno));
    return {};
  }

  Result<std::unique_ptr<ToolsFile>> create(const std::string& path, ToolsFileKind kind) override {
    const mode_t mode = kind == ToolsFileKind::program ? 0755 : 0600;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return fail("create " + path + ": " + os::errnoText(errno));
    // A file that was there keeps its old mode through O_TRUNC, and a umask may have taken
    // bits away: the mode is set as meant.
    if (::fchmod(fd, mode) != 0) {
      // Kept first, since close may change errno.
      const int err = errno;
      ::close(fd);
      return fail("create " + path + ": " + os::errnoText(err));
    }
    return std::unique_ptr<ToolsFile>(std::make_unique<SystemFile>(fd, path));
  }
};

}  // namespace

ToolsDisk& systemToolsDisk() {
  static SystemDisk disk;
  return disk;
}

}  // namespace vimbrel::server
