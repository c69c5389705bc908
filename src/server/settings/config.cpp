#include "server/settings/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/format.h"
#include "base/os.h"
#include "safefile/safefile.h"
#include "statefile/statefile.h"

namespace vimbrel::server {

namespace fs = std::filesystem;

namespace {

// Far beyond any real configuration; a larger file is not read into memory at all.
constexpr off_t kMaxConfigBytes = 16 << 20;

// The whole file, or the errno of the failure. Only regular files are read: a folder or
// a pipe at the path counts as a file that cannot be read (and a pipe must not block the
// start).
std::expected<std::string, int> readWholeFile(const std::string& path) {
  return os::readRegularFile(path, static_cast<std::size_t>(kMaxConfigBytes));
}

// The absolute, lexically clean form of a folder, without a final separator (so that
// its last element is its name, not an empty one). Nothing is looked up on the disk.
fs::path absoluteForm(const std::string& folder) {
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(folder), ec);
  if (ec) p = fs::path(folder);
  p = p.lexically_normal();
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

// `inner` is `outer` itself or lies below it: the relative path can be formed and its
// first element is not "..". The test is on whole elements, so a first element such as
// "..vimbrel" (a folder of that name inside `outer`) counts as inside.
bool within(const fs::path& inner, const fs::path& outer) {
  const fs::path rel = inner.lexically_relative(outer);
  if (rel.empty()) return false;
  return *rel.begin() != "..";
}

// Why a file at the path could not be read, for the log line that moves it aside.
std::string unreadableWhy(int err) {
  switch (err) {
    case EISDIR:
      return "is a folder";
    case EINVAL:
      return "is not a regular file";
    case EFBIG:
      return "is larger than any configuration (16 MiB)";
    default:
      return strf("cannot be read (%s)", os::errnoText(err));
  }
}

}  // namespace

const std::vector<std::string>& Config::mediaDirs() const {
  static const std::vector<std::string> none;
  return MediaDirs ? *MediaDirs : none;
}

Config loadConfig(const std::string& path) {
  Config c;
  auto bytes = readWholeFile(path);
  if (!bytes) {
    // Only a file that is not there is a first start, with home-network access on. Any
    // other failure is a configuration we cannot see, whose "lan" and "pairing" may well
    // have kept the house out: it is moved aside and the start is with defaults, access
    // from the home network off. A path below a file (ENOTDIR) is no file at all; the
    // data folder check of the start-up refuses it.
    if (bytes.error() == ENOENT) {
      c.LAN = true;
      c.fresh = true;
    } else if (bytes.error() != ENOTDIR) {
      c.keepFile = !statefile::moveAside(path, unreadableWhy(bytes.error()));
    }
    return c;
  }
  statefile::keepUnreadable(path, *bytes);
  if (auto v = json::parse(*bytes)) {
    // JSON that is not an object keeps every default, as a file that is not JSON does.
    json::Reader r(*v);
    if (r.isObject()) r.read(c);
  }
  return c;
}

std::string configFileBytes(const Config& c) {
  // A Config holds no floating-point number, the one thing the writer can fail on.
  json::Writer w;
  w.value(c);
  return json::indent(w.text(), "", "  ");
}

Result<void> saveConfig(const std::string& path, const Config& c) {
  if (c.keepFile) return fail(errorf("%s could not be read, and is kept as it is", path));
  return safefile::WriteFile(path, configFileBytes(c), 0600);
}

Result<void> checkMediaDirs(const std::vector<std::string>& folders, const std::string& dataDir) {
  const fs::path data = absoluteForm(dataDir);
  // The same test on the forms with links resolved, so that a folder reached through a
  // link cannot hide that it holds the data folder. Either form containing it refuses.
  std::error_code ec;
  const fs::path dataResolved = fs::weakly_canonical(data, ec);
  const bool resolvedKnown = !ec;
  for (const auto& folder : folders) {
    const fs::path f = absoluteForm(folder);
    bool contains = within(data, f);
    if (!contains && resolvedKnown) {
      const fs::path fResolved = fs::weakly_canonical(f, ec);
      contains = !ec && within(dataResolved, fResolved);
    }
    if (contains) return fail(errorf("%s contains Vimbrel's data folder and cannot be a media folder", folder));
  }
  return {};
}

bool isDir(const std::string& path) {
  struct stat st{};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool insideAny(const std::string& path, const std::vector<std::string>& folders) {
  // Cleaned again here: a stray "a/../.." in a caller's path must not pass for inside.
  auto clean = [](const std::string& s) {
    fs::path p = fs::path(s).lexically_normal();
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    return p;
  };
  const fs::path p = clean(path);
  if (p.empty()) return false;
  for (const auto& folder : folders) {
    const fs::path f = clean(folder);
    if (!f.empty() && within(p, f)) return true;
  }
  return false;
}

std::vector<std::string> suggestedDirs() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return {};
  std::vector<std::string> out;
  for (const char* name : {"Videos", "Movies"}) {
    const std::string dir = (fs::path(home) / name).string();
    if (isDir(dir)) out.push_back(dir);
  }
  return out;
}

}  // namespace vimbrel::server
