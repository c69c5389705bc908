// The Linux layer of the start-up platform interface: XDG folders, /proc/self/exe and
// xdg-open.
//
// Test seam: when VIMBREL_BROWSER is set and not empty, openBrowser starts that program
// (a path, or a name looked up on PATH) instead of xdg-open, with the same single argument.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/platform.h"
#include "base/format.h"
#include "base/os.h"
#include "log/log.h"

extern char** environ;

namespace vimbrel::app {
namespace {

using os::errnoText;

}  // namespace

Result<void> startDetached(const std::string& program, const std::vector<std::string>& args,
                           const std::string& folder, bool searchPath) {
  posix_spawn_file_actions_t actions;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) {
    return fail(errorf("start %s: %s", program, errnoText(rc)));
  }
  posix_spawnattr_t attr;
  if (int rc = posix_spawnattr_init(&attr); rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return fail(errorf("start %s: %s", program, errnoText(rc)));
  }
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  int rc = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  if (rc == 0 && !folder.empty()) rc = posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &all);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  if (rc == 0) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    rc = searchPath ? posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ)
                    : posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(errorf("start %s: %s", program, errnoText(rc)));
  // Reaped by a thread of its own rather than by a SIGCHLD handler: the process's
  // children are not ours alone to collect.
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child stays a zombie until we end, which is harmless.
  }
  return {};
}

Result<std::string> userConfigDir() { return os::xdgDir("XDG_CONFIG_HOME", ".config"); }

Result<std::string> userDataDir() { return os::xdgDir("XDG_DATA_HOME", ".local/share"); }

std::string homeDir() {
  const char* home = std::getenv("HOME");
  return home ? std::string(home) : std::string();
}

Result<std::string> executablePath() {
  auto path = os::executablePath();
  if (!path) return fail(errorf("readlink /proc/self/exe: %w", path.error()));
  return path;
}

void openBrowser(const std::string& address) {
  const char* fake = std::getenv("VIMBREL_BROWSER");
  std::string program = (fake && fake[0] != '\0') ? fake : "xdg-open";
  auto started = startDetached(program, {address}, "", true);
  if (!started) log::logf("open browser: %v", started.error());
}

}  // namespace vimbrel::app
