/*
 * Manages the desktop-session start entry, whose existence on disk is the only record of the
 * switch. Switching it on escapes the program path, builds the entry text and passes both to the
 * shared writer, which makes the folder, fills a temporary file and renames it into place. Paths
 * are worked out from the environment on each call, so nothing is remembered between calls.
 * Failures climb as results that gain a prefix on the way, but the presence test turns them into
 * "no" and the legacy clean-up drops them.
 */
#include "server/settings/autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/os.h"
#include "base/text.h"

namespace vimbrel::server {
namespace {

using os::errnoText;
using os::xdgDir;

Result<std::string> autostartDir() {
  auto config = xdgDir("XDG_CONFIG_HOME", ".config");
  if (!config) return fail(config.error());
  return *config + "/autostart";
}

constexpr std::string_view kEntryName = "Vimbrel.desktop";
constexpr std::string_view kLegacyEntryName = "Dovrik.desktop";

// Refuses what no desktop entry can hold: a line break would end the key, other control
// characters and invalid UTF-8 are not allowed in a value.
Result<void> checkEntryText(std::string_view text) {
  // `rest` shrinks by whole characters while `text` stays intact for the messages. Testing only
  // the first byte for control codes is enough, since the later bytes of a UTF-8 character are all
  // 0x80 or above.
  std::string_view rest = text;
  while (!rest.empty()) {
    auto b = static_cast<unsigned char>(rest.front());
    if (b < 0x20 || b == 0x7f) return fail(strf("%q cannot be written in a desktop entry: it holds a control character", text));
    std::size_t n = text::utf8Length(rest);
    if (n == 0) return fail(strf("%q cannot be written in a desktop entry: it is not valid UTF-8", text));
    rest.remove_prefix(n);
  }
  return {};
}

// "/a/b" gives "/a", "/a" gives "/" and "a" gives ".". "/" and "." give themselves, which is what
// ends the recursion in makeFolders.
std::string parentOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Climbs to the nearest existing folder, then creates downwards as the calls return. `mode` goes
// only to folders made here; existing ones keep theirs.
Result<void> makeFolders(const std::string& dir, mode_t mode) {
  struct stat st{};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(errorf("mkdir %s: not a folder", dir));
  }
  std::string parent = parentOf(dir);
  if (parent != dir) {
    auto made = makeFolders(parent, mode);
    if (!made) return made;
  }
  // EEXIST is accepted because another process may create the folder after the first stat; the
  // second stat then makes sure that it is a folder and not a file.
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return fail(errorf("mkdir %s: %s", dir, errnoText(errno)));
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail(errorf("mkdir %s: not a folder", dir));
  return {};
}

}  // namespace

Result<std::string> desktopString(std::string_view value) {
  auto checked = checkEntryText(value);
  if (!checked) return fail(checked.error());
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

Result<std::string> desktopExecArgument(std::string_view arg) {
  auto checked = checkEntryText(arg);
  if (!checked) return fail(checked.error());
  // First the quoting of the Exec key, then the string escaping of the file, which
  // doubles every backslash the quoting wrote: a literal `\` becomes four of them and a
  // `$` becomes `\\$`.
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  std::string out;
  out.reserve(quoted.size() * 2);
  // Every character grows to at most two, hence the reserve. `/opt/50%/a b` ends up as
  // `"/opt/50%%/a b"`.
  for (char c : quoted) {
    if (c == '\\') out.push_back('\\');
    if (c == '%') out.push_back('%');  // a lone % would start a field code
    out.push_back(c);
  }
  return out;
}

Result<void> writeDesktopFile(const std::string& path, std::string_view content) {
  std::string dir = parentOf(path);
  auto made = makeFolders(dir, 0700);
  if (!made) return made;
  // A hidden name ending in ".tmp": menus and sessions read only "*.desktop", so none
  // ever sees a half-written entry.
  std::string name = path.substr(path.rfind('/') + 1);
  std::string temp = dir + "/." + name + ".XXXXXX.tmp";
  std::vector<char> tmpl(temp.begin(), temp.end());
  tmpl.push_back('\0');
  // The 4 is the length of ".tmp", the suffix after the X's. The call writes the chosen name into
  // the buffer, so it needs a writable, NUL-terminated copy, read back into `temp` afterwards.
  int fd = ::mkostemps(tmpl.data(), 4, O_CLOEXEC);
  if (fd < 0) return fail(errorf("write %s: %s", path, errnoText(errno)));
  temp.assign(tmpl.data());
  // Only for use while `fd` is open. Callers turn errno into text first, as close and unlink may
  // overwrite it.
  auto cleanup = [&](const std::string& what) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(errorf("write %s: %s", path, what));
  };
  // mkostemps creates the file with mode 0600; fchmod sets 0644 whatever the umask.
  if (::fchmod(fd, 0644) != 0) return cleanup(errnoText(errno));
  if (int err = os::writeAll(fd, content); err != 0) return cleanup(errnoText(err));
  // Flushed before the rename, or a crash could leave the final name on an incomplete file.
  if (::fsync(fd) != 0) return cleanup(errnoText(errno));
  // `cleanup` is not used from here on: it would close the descriptor a second time.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail(errorf("write %s: %s", path, errnoText(err)));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail(errorf("write %s: %s", path, errnoText(err)));
  }
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);  // the rename itself survives a crash; its failure changes nothing
    ::close(dfd);
  }
  return {};
}

Result<std::string> autostartPath() {
  auto dir = autostartDir();
  if (!dir) return fail(dir.error());
  return *dir + "/" + std::string(kEntryName);
}

Result<void> setAutostart(bool on, const std::string& programPath) {
  auto path = autostartPath();
  if (!path) return fail(errorf("autostart: %w", path.error()));
  if (!on) {
    if (::unlink(path->c_str()) != 0 && errno != ENOENT) return fail(errorf("autostart: remove %s: %s", *path, errnoText(errno)));
    return {};
  }
  auto exec = desktopExecArgument(programPath);
  if (!exec) return fail(errorf("autostart: %w", exec.error()));
  // The quoted path is one argument even with spaces, and the switch stays outside the quotes as a
  // second one: `Exec="/opt/my app/v" -no-browser`.
  std::string content =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Vimbrel\n"
      "Exec=" + *exec + " -no-browser\n"
      "X-GNOME-Autostart-enabled=true\n"
      "NoDisplay=false\n"
      "Terminal=false\n";
  auto written = writeDesktopFile(*path, content);
  if (!written) return fail(errorf("autostart: %w", written.error()));
  return {};
}

bool autostartPresent() {
  auto path = autostartPath();
  if (!path) return false;
  struct stat st{};
  // stat follows links, so a dangling link counts as absent; the entry's content is not looked at.
  return ::stat(path->c_str(), &st) == 0;
}

void removeLegacyEntries() {
  if (auto dir = autostartDir()) ::unlink((*dir + "/" + std::string(kLegacyEntryName)).c_str());
  if (auto data = xdgDir("XDG_DATA_HOME", ".local/share")) {
    ::unlink((*data + "/applications/" + std::string(kLegacyEntryName)).c_str());
  }
}

}  // namespace vimbrel::server
