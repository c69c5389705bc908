// The sandbox's bookkeeping: which causes were logged, which argument words keep a run
// outside, and which folders boxed programs may write into. The confinement itself is
// the system layer's (sandbox_linux.cpp).
//
// Three locks, never nested; logOnce takes its own only after the others are released.
#include "proc/sandbox.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "base/format.h"
#include "base/os.h"
#include "log/log.h"
#include "proc/sandbox_platform.h"
#include "proc/sandbox_testing.h"

namespace vimbrel::proc {

namespace {

struct State {
  std::mutex notedMu;
  std::set<std::string, std::less<>> noted;

  std::mutex openMu;
  std::set<std::string, std::less<>> open;

  std::mutex unlabelledMu;
  std::map<std::string, std::int64_t> labelled;  // folder -> creation time when labelled
  std::set<std::string> unlabelled;
};

State& state() {
  static State* s = new State();  // never destroyed: runs may start while the process exits
  return *s;
}

// The absolute form of a folder with "." and ".." resolved by name and no final "/", as
// programs' arguments spell it; symbolic links are left as they are for the same reason.
std::string cleanFolder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(folder, ec);
  if (ec) p = folder;
  std::string out = p.lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// The path is the folder itself or lies below it. Whole names only: "/c/hls2" is not
// below "/c/hls". Letter case counts, as it does for Linux file names.
bool within(std::string_view path, std::string_view folder) {
  if (!path.starts_with(folder)) return false;
  if (path.size() == folder.size()) return true;
  return folder.ends_with('/') || path[folder.size()] == '/';
}

std::string labelLine(const Error& err) {
  return strf("ffmpeg: a cache folder could not be labelled for the sandbox (%v); what writes there runs outside it",
              err);
}

Error openError(const std::string& folder, int err) { return errorf("open %s: %s", folder, os::errnoText(err)); }

}  // namespace

void logOnce(std::string_view key, std::string_view line) {
  State& s = state();
  {
    std::lock_guard lock(s.notedMu);
    if (!s.noted.emplace(key).second) return;
  }
  log::line(line);
}

void NoSandboxFor(std::string_view reason, const std::vector<std::string>& words) {
  State& s = state();
  {
    std::lock_guard lock(s.openMu);
    s.open.insert(words.begin(), words.end());
  }
  std::string list = "[";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) list += ' ';
    list += words[i];
  }
  list += ']';
  logOnce(std::string("open:").append(reason), strf("ffmpeg: %s; calls that use %v run outside the sandbox", reason, list));
}

Result<void> Writable(const std::string& folder) {
  if (folder.empty()) return fail("mkdir: no folder given");
  const std::string clean = cleanFolder(folder);
  if (auto made = platform::makeFolders(clean); !made) return made;

  State& s = state();
  const std::int64_t made = platform::madeAt(clean);
  {
    std::lock_guard lock(s.unlabelledMu);
    auto it = s.labelled.find(clean);
    if (made != 0 && it != s.labelled.end() && it->second == made) return {};
  }
  // Checked outside the lock: two callers for one folder may both check it.
  auto [fd, err] = platform::openFolder(clean);
  {
    std::lock_guard lock(s.unlabelledMu);
    if (fd) {
      s.labelled[clean] = made;
      s.unlabelled.erase(clean);
    } else {
      s.labelled.erase(clean);
      s.unlabelled.insert(clean);
    }
  }
  if (!fd) logOnce("label:" + clean, labelLine(openError(clean, err)));
  return {};
}

void Forget(const std::string& folder) {
  if (folder.empty()) return;
  const std::string clean = cleanFolder(folder);
  State& s = state();
  std::lock_guard lock(s.unlabelledMu);
  std::erase_if(s.labelled, [&](const auto& entry) { return within(entry.first, clean); });
  std::erase_if(s.unlabelled, [&](const std::string& f) { return within(f, clean); });
}

std::unique_ptr<Box> sandbox(std::string_view name, const std::string& path, const std::vector<std::string>& args) {
  State& s = state();

  // 1. A word that NoSandboxFor named (its cause is logged there).
  {
    std::lock_guard lock(s.openMu);
    for (const auto& arg : args)
      if (s.open.contains(arg)) return nullptr;
  }

  // The writable folders are opened now, for this run's rules: one that no longer opens
  // joins the refused ones before they are checked below. One that is gone is dropped
  // without a word: nothing can write there, and the next Writable makes it again. Either
  // change is made only to an entry that no Writable renewed in the meantime.
  std::vector<std::pair<std::string, std::int64_t>> folders;
  {
    std::lock_guard lock(s.unlabelledMu);
    folders.assign(s.labelled.begin(), s.labelled.end());
  }
  struct Failed {
    std::string folder;
    std::int64_t made;
    int err;  // ENOENT or ENOTDIR: gone
  };
  std::vector<std::pair<std::string, platform::Fd>> opened;
  std::vector<Failed> failed;
  for (auto& [folder, made] : folders) {
    auto [fd, err] = platform::openFolder(folder);
    if (fd)
      opened.emplace_back(std::move(folder), std::move(fd));
    else
      failed.push_back({std::move(folder), made, err});
  }
  if (!failed.empty()) {
    std::lock_guard lock(s.unlabelledMu);
    std::erase_if(failed, [&](const Failed& f) {
      auto it = s.labelled.find(f.folder);
      if (it == s.labelled.end() || it->second != f.made) return true;
      s.labelled.erase(it);
      if (f.err == ENOENT || f.err == ENOTDIR) return true;
      s.unlabelled.insert(f.folder);
      return false;
    });
  }
  for (const Failed& f : failed) logOnce("label:" + f.folder, labelLine(openError(f.folder, f.err)));

  // 2. A write into a folder that boxed programs cannot write into.
  std::string into;
  {
    std::lock_guard lock(s.unlabelledMu);
    for (const auto& folder : s.unlabelled) {
      if (std::any_of(args.begin(), args.end(), [&](const std::string& arg) { return within(arg, folder); })) {
        into = folder;
        break;
      }
    }
  }
  if (!into.empty()) {
    logOnce("unlabelled:" + into,
            strf("%s writes into a folder that cannot be made writable for the sandbox; it runs outside it", name));
    return nullptr;
  }

  // 3. The box, or no sandbox on this system.
  auto box = platform::makeBox(path, opened);
  if (!box) {
    logOnce("token", strf("ffmpeg: the sandbox cannot be set up (%v); it runs as the person's own program", box.error()));
    return nullptr;
  }
  return std::move(*box);
}

void resetForTesting() {
  State& s = state();
  {
    std::lock_guard lock(s.notedMu);
    s.noted.clear();
  }
  {
    std::lock_guard lock(s.openMu);
    s.open.clear();
  }
  {
    std::lock_guard lock(s.unlabelledMu);
    s.labelled.clear();
    s.unlabelled.clear();
  }
  setFolderHookForTesting(nullptr);
}

}  // namespace vimbrel::proc
