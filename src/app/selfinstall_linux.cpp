#include "app/selfinstall.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "app/platform.h"
#include "base/format.h"
#include "base/os.h"
#include "base/text.h"
#include "log/log.h"
#include "server/settings/autostart.h"

extern char** environ;

namespace vimbrel::app {
namespace {

using os::errnoText;

std::string baseName(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string parentOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool makeFolders(const std::string& dir) {
  struct stat st{};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  std::string parent = parentOf(dir);
  if (parent != dir && !makeFolders(parent)) return false;
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void syncFolder(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // makes the renames durable; failing changes nothing for this run
  ::close(fd);
}

// Copies the open program file into a new temporary file in `folder` and returns that
// file's path. The copy is complete and on disk, or removed: it is mode 0755 from the
// start (set explicitly, so no umask makes it group- or world-writable).
Result<std::string> copyToTemp(int source, const std::string& sourcePath, const std::string& folder,
                               const std::string& target) {
  std::string temp = folder + "/vimbrel.XXXXXX.tmp";
  std::vector<char> tmpl(temp.begin(), temp.end());
  tmpl.push_back('\0');
  int fd = ::mkostemps(tmpl.data(), 4, O_CLOEXEC);
  if (fd < 0) return fail(errorf("create %s: %s", temp, errnoText(errno)));
  temp.assign(tmpl.data());
  auto failed = [&](Error err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(err);
  };
  if (::fchmod(fd, 0755) != 0) return failed(errorf("chmod %s: %s", temp, errnoText(errno)));
  std::vector<char> buf(1 << 17);
  for (;;) {
    ssize_t n = ::read(source, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(errorf("read %s: %s", sourcePath, errnoText(errno)));
    if (n == 0) break;
    if (int err = os::writeAll(fd, std::string_view(buf.data(), static_cast<std::size_t>(n))); err != 0) {
      return failed(errorf("write %s: %s", target, errnoText(err)));
    }
  }
  if (::fsync(fd) != 0) return failed(errorf("write %s: %s", target, errnoText(errno)));
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail(errorf("write %s: %s", target, errnoText(err)));
  }
  return temp;
}

// The applications-menu launcher; its working folder is the program's folder.
Result<void> writeLauncher(const std::string& dataDir, const std::string& folder, const std::string& target) {
  auto exec = server::desktopExecArgument(target);
  if (!exec) return fail(exec.error());
  auto path = server::desktopString(folder);
  if (!path) return fail(path.error());
  std::string content =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Vimbrel\n"
      "Comment=Home media server\n"
      "Exec=" + *exec + "\n"
      "Path=" + *path + "\n"
      "Terminal=false\n"
      "Categories=AudioVideo;Video;\n";
  return server::writeDesktopFile(dataDir + "/applications/vimbrel.desktop", content);
}

}  // namespace

Result<void> startInstalled(const std::string& program, const std::string& folder) {
  // The installed copy outlives us; when the set-up process ends first, init adopts it.
  return startDetached(program, {}, folder);
}

bool selfInstallFrom(const std::string& programPath, const std::string& dataDir, const StartProgram& start) {
  if (programPath.empty()) return false;
  const std::string name = text::asciiLower(baseName(programPath));
  if (name.find("setup") == std::string::npos) return false;
  if (dataDir.empty()) return false;
  const std::string folder = dataDir + "/Vimbrel";
  const std::string target = folder + "/vimbrel";
  const std::string oldCopy = target + "~";
  if (!makeFolders(folder)) return false;

  int source = ::open(programPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) return false;
  // The new copy is made complete beside the target before anything of the earlier
  // install is touched, so a failed copy leaves that install as it was. Renaming it into
  // place also works while the earlier copy is running, which writing over it would not.
  auto temp = copyToTemp(source, programPath, folder, target);
  ::close(source);
  if (!temp) {
    log::logf("install: %v", temp.error());
    return false;
  }

  struct stat st{};
  bool keptEarlier = false;
  if (::lstat(target.c_str(), &st) == 0) {
    ::unlink(oldCopy.c_str());
    if (::rename(target.c_str(), oldCopy.c_str()) != 0) {
      ::unlink(temp->c_str());
      return false;
    }
    keptEarlier = true;
  }
  if (::rename(temp->c_str(), target.c_str()) != 0) {
    Error err = errorf("rename %s: %s", target, errnoText(errno));
    ::unlink(temp->c_str());
    if (keptEarlier) ::rename(oldCopy.c_str(), target.c_str());
    log::logf("install: %v", err);
    return false;
  }
  syncFolder(folder);

  // Neither the launcher nor the autostart entry stops the install: without them the
  // program still runs, it is only missing from the menu or the session start.
  (void)writeLauncher(dataDir, folder, target);
  (void)server::setAutostart(true, target);
  server::removeLegacyEntries();

  // The set-up file's own arguments are not passed on: the copy starts as a fresh run.
  auto started = start(target, folder);
  if (!started) {
    log::logf("install: %v", started.error());
    return false;
  }
  return true;
}

bool selfInstall() {
  auto program = executablePath();
  if (!program) return false;
  auto dataDir = userDataDir();
  if (!dataDir) return false;
  return selfInstallFrom(*program, *dataDir, startInstalled);
}

}  // namespace vimbrel::app
