// The sandbox's bookkeeping: which causes were logged, which argument words keep a run
// outside, which folders boxed programs may write into and read from, and the caps of
// each job. The confinement itself is the system layer's (sandbox_linux.cpp).
//
// Five locks, never nested; logOnce takes its own only after the others are released.
#include "proc/sandbox.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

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

  std::mutex mediaMu;
  std::vector<std::string> media;

  std::mutex limitsMu;
  std::map<Job, RunLimits> limitsForTesting;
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

// The folder a file lies in, as named and after every link: both are what the kernel
// walks to reach it. Nothing when the file is not there (or is a folder): a name that
// no file has, like "pipe:0" or "testsrc", opens nothing to read. A relative name is
// taken from `base`, or from our working folder when that is "".
void addFolderOf(const std::string& name, const std::string& base, std::vector<std::string>& out) {
  namespace fs = std::filesystem;
  if (name.empty()) return;
  const std::string file = base.empty() || name.starts_with('/') ? name : (fs::path(base) / name).string();
  std::error_code ec;
  if (!fs::exists(file, ec) || fs::is_directory(file, ec)) return;
  out.push_back(fs::path(cleanFolder(file)).parent_path().string());
  if (fs::path real = fs::canonical(file, ec); !ec) out.push_back(real.parent_path().string());
}

// The files a run reads, as its arguments name them: the value after each "-i" and
// FFprobe's last argument (its one input, as the runner's callers give it), without a
// "file:" prefix.
std::vector<std::string> inputsOf(std::string_view name, const std::vector<std::string>& args) {
  std::vector<std::string> in;
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "-i") in.push_back(args[i + 1]);
  if (name == "ffprobe" && !args.empty() && !args.back().starts_with('-')) in.push_back(args.back());
  for (std::string& f : in)
    if (f.starts_with("file:")) f.erase(0, 5);
  return in;
}

}  // namespace

void logOnce(std::string_view key, std::string_view line) {
  State& s = state();
  {
    std::lock_guard lock(s.notedMu);
    if (!s.noted.emplace(key).second) return;
  }
  log::line(line);
}

void noSandboxFor(std::string_view reason, const std::vector<std::string>& words) {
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

Result<void> makeWritable(const std::string& folder) {
  if (folder.empty()) return fail("mkdir: no folder given");
  const std::string clean = cleanFolder(folder);
  if (auto made = platform::makeFolders(clean); !made) return made;

  State& s = state();
  {
    // A rule holds for the whole tree below its folder: a folder below a labelled one
    // needs none of its own, so the many small folders of a cache (one per item) do not
    // each add a rule to every run.
    std::lock_guard lock(s.unlabelledMu);
    if (!s.unlabelled.contains(clean) && !s.labelled.contains(clean) &&
        std::any_of(s.labelled.begin(), s.labelled.end(), [&](const auto& e) { return within(clean, e.first); })) {
      return {};
    }
  }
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

void forgetWritable(const std::string& folder) {
  if (folder.empty()) return;
  const std::string clean = cleanFolder(folder);
  State& s = state();
  std::lock_guard lock(s.unlabelledMu);
  std::erase_if(s.labelled, [&](const auto& entry) { return within(entry.first, clean); });
  std::erase_if(s.unlabelled, [&](const std::string& f) { return within(f, clean); });
}

RunLimits limitsFor(Job job) {
  {
    State& s = state();
    std::lock_guard lock(s.limitsMu);
    if (auto it = s.limitsForTesting.find(job); it != s.limitsForTesting.end()) return it->second;
  }
  switch (job) {
    case Job::probe:
      return kProbeLimits;
    case Job::picture:
      return kPictureLimits;
    case Job::transcode:
      break;
  }
  const std::uint64_t cpus = std::max(1u, std::thread::hardware_concurrency());
  return RunLimits{kTranscodeMemoryBase + kTranscodeMemoryPerCpu * cpus, kTranscodeCpuSecondsPerCpu * cpus};
}

Job jobOf(std::string_view name, const std::vector<std::string>& args) {
  if (name == "ffprobe") return Job::probe;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if ((args[i] == "-frames:v" || args[i] == "-vframes") && args[i + 1] == "1") return Job::picture;
  }
  return Job::transcode;
}

void setMediaFolders(const std::vector<std::string>& folders) {
  std::vector<std::string> clean;
  for (const auto& f : folders)
    if (!f.empty()) clean.push_back(cleanFolder(f));
  State& s = state();
  std::lock_guard lock(s.mediaMu);
  s.media = std::move(clean);
}

std::unique_ptr<Box> sandbox(std::string_view name, const std::string& path, const std::vector<std::string>& args) {
  return sandbox(name, path, args, jobOf(name, args));
}

std::unique_ptr<Box> sandbox(std::string_view name, const std::string& path, const std::vector<std::string>& args,
                             Job job) {
  State& s = state();

  // 1. A word that noSandboxFor named (its cause is logged there).
  {
    std::lock_guard lock(s.openMu);
    for (const auto& arg : args)
      if (s.open.contains(arg)) return nullptr;
  }

  // The writable folders are opened now, for this run's rules: one that no longer opens
  // joins the refused ones before they are checked below. One that is gone is dropped
  // without a word: nothing can write there, and the next makeWritable makes it again.
  // Either change is made only to an entry that no makeWritable renewed in the meantime.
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

  // 3. The box, or no sandbox on this system. Besides the system's files it may read the
  // media, its own folder and its inputs' folders.
  std::vector<std::string> readable;
  {
    std::lock_guard lock(s.mediaMu);
    readable = s.media;
  }
  addFolderOf(path, "", readable);
  for (const std::string& input : inputsOf(name, args)) addFolderOf(input, "", readable);
  auto box = platform::makeBox(path, opened, readable, limitsFor(job));
  if (!box) {
    logOnce("token", strf("ffmpeg: the sandbox cannot be set up (%v); it runs as the person's own program", box.error()));
    return nullptr;
  }
  return std::move(*box);
}

void readInputsFrom(Box& box, std::string_view name, const std::vector<std::string>& args, const std::string& dir) {
  if (dir.empty()) return;
  std::vector<std::string> readable;
  for (const std::string& input : inputsOf(name, args))
    if (!input.starts_with('/')) addFolderOf(input, dir, readable);
  for (const std::string& place : readable) box.alsoRead(place);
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
  {
    std::lock_guard lock(s.mediaMu);
    s.media.clear();
  }
  {
    std::lock_guard lock(s.limitsMu);
    s.limitsForTesting.clear();
  }
  setFolderHookForTesting(nullptr);
}

std::vector<std::string> mediaFoldersForTesting() {
  State& s = state();
  std::lock_guard lock(s.mediaMu);
  return s.media;
}

void setLimitsForTesting(Job job, std::optional<RunLimits> limits) {
  State& s = state();
  std::lock_guard lock(s.limitsMu);
  if (limits)
    s.limitsForTesting[job] = *limits;
  else
    s.limitsForTesting.erase(job);
}

}  // namespace vimbrel::proc
