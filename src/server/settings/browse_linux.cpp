// The folder picker on Linux: "/" and the mounted volumes as starting places.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "base/text.h"
#include "server/settings/browse.h"

namespace vimbrel::server {

namespace {

bool shown(std::string_view name) {
  return !name.empty() && name.front() != '.' && name.front() != '$' && text::validUtf8(name);
}

std::string joinPath(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// The shown sub-folders' names, sorted; nothing when the folder cannot be listed.
std::optional<std::vector<std::string>> subFolders(const std::string& folder) {
  if (folder.find('\0') != std::string::npos) return std::nullopt;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<std::pair<std::string, std::string>> found;  // lower-cased name, name
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (!shown(name)) continue;
    struct stat st{};
    // Links followed: a link to a folder is offered as a folder; a broken one is not.
    if (::fstatat(::dirfd(dir), name.c_str(), &st, 0) != 0 || !S_ISDIR(st.st_mode)) continue;
    found.emplace_back(text::asciiLower(name), name);
  }
  ::closedir(dir);
  // Names equal but for case come in byte order of the names themselves, so the order
  // does not depend on the order the system lists them in.
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  out.reserve(found.size());
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

std::string loginName() {
  if (const char* user = std::getenv("USER"); user != nullptr && *user != '\0') return user;
  if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_name != nullptr) return pw->pw_name;
  return {};
}

}  // namespace

std::vector<BrowseDir> browseRoots(const std::string& prefix, const std::string& user) {
  std::vector<BrowseDir> out{{"/", "/"}};
  const std::string who = user.empty() ? loginName() : user;
  std::vector<std::string> places;
  // A login name that could climb out of the mount folders is no name to look under.
  if (!who.empty() && who.find('/') == std::string::npos && who != "." && who != "..") {
    places.push_back(prefix + "/media/" + who);
    places.push_back(prefix + "/run/media/" + who);
  }
  places.push_back(prefix + "/mnt");
  for (const auto& place : places) {
    auto names = subFolders(place);
    if (!names) continue;
    for (const auto& name : *names) {
      const std::string path = joinPath(place, name);
      out.push_back({path, path});
    }
  }
  return out;
}

Result<std::vector<BrowseDir>> browseFolder(const std::string& folder) {
  auto names = subFolders(folder);
  if (!names) return fail(kCannotOpen);
  std::vector<BrowseDir> out;
  out.reserve(names->size());
  for (auto& name : *names) {
    std::string path = joinPath(folder, name);
    out.push_back({std::move(name), std::move(path)});
  }
  return out;
}

std::string parentFolder(const std::string& folder) {
  if (folder == "/") return "";
  const auto slash = folder.rfind('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return folder.substr(0, slash);
}

}  // namespace vimbrel::server
