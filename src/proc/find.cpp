// Finding FFmpeg and FFprobe: beside the running program, then on PATH, then in the
// tools folder the server downloads into.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "base/os.h"
#include "proc/lookup.h"
#include "proc/proc.h"
#include "proc/testing.h"

namespace vimbrel::proc {

namespace {

// toolsDir, the cache and the test's program folder. The search itself runs outside the
// lock; `generation` counts the SetTools calls so that a search that began before one
// does not store its stale answer after it.
std::mutex mu;
std::string toolsDir;
std::unordered_map<std::string, std::string> found;
std::uint64_t generation = 0;
std::optional<std::string> programFolderForTesting;

// The folder of the running program, learned once: it does not move while it runs.
// "" when /proc/self/exe cannot be read.
const std::string& ownFolder() {
  static const std::string folder = [] {
    const auto self = os::executablePath();
    if (!self) return std::string();
    std::size_t slash = self->rfind('/');
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? std::string("/") : self->substr(0, slash);
  }();
  return folder;
}

std::string join(const std::string& folder, std::string_view name) {
  std::string p = folder;
  if (p.empty() || p.back() != '/') p += '/';
  p += name;
  return p;
}

}  // namespace

namespace detail {

bool isProgramFile(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

std::vector<std::string> pathFolders() {
  std::vector<std::string> out;
  const char* env = std::getenv("PATH");
  std::string_view rest = env != nullptr ? env : "";
  while (!rest.empty()) {
    std::size_t colon = rest.find(':');
    std::string_view entry = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (!entry.empty() && entry.front() == '/') out.emplace_back(entry);
  }
  return out;
}

std::string lookPath(std::string_view name) {
  for (const auto& folder : pathFolders()) {
    std::string p = join(folder, name);
    if (isProgramFile(p)) return p;
  }
  return {};
}

}  // namespace detail

void SetTools(const std::string& folder) {
  std::lock_guard lock(mu);
  toolsDir = folder;
  found.clear();
  ++generation;
}

std::string find(std::string_view name) {
  // Other programs are the platform's to find when they start.
  if (name != "ffmpeg" && name != "ffprobe") return std::string(name);

  std::string tools;
  std::optional<std::string> programFolder;
  std::uint64_t gen = 0;
  {
    std::lock_guard lock(mu);
    if (auto it = found.find(std::string(name)); it != found.end()) return it->second;
    tools = toolsDir;
    programFolder = programFolderForTesting;
    gen = generation;
  }

  std::vector<std::string> folders;
  const std::string& beside = programFolder ? *programFolder : ownFolder();
  if (!beside.empty()) folders.push_back(beside);
  for (auto& f : detail::pathFolders()) folders.push_back(std::move(f));
  if (!tools.empty()) folders.push_back(tools);

  for (const auto& folder : folders) {
    std::string p = join(folder, name);
    if (!detail::isProgramFile(p)) continue;
    std::lock_guard lock(mu);
    if (gen == generation) found[std::string(name)] = p;
    return p;
  }
  // Not remembered: a tool that appears later (a download, an install) is found then.
  return std::string(name);
}

bool Have(std::string_view name) { return find(name) != name; }

namespace testing {

void SetProgramFolder(std::optional<std::string> folder) {
  std::lock_guard lock(mu);
  programFolderForTesting = std::move(folder);
  found.clear();
  ++generation;
}

}  // namespace testing

}  // namespace vimbrel::proc
