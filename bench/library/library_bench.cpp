// The library index against its anchors, in one run:
//   rescan  a rescan of a tree of unchanged files with a warm index, against `find` walking
//           and stating the same tree (find DIR -printf '%s %T@\n');
//   load    the index file of that tree read at start, and the memory the index holds;
//   first   a first scan of real clips with FFprobe, against the same FFprobe runs four at
//           a time through xargs -P4.
// Prints one JSON object; bench/library/run.sh turns it into a markdown section.
//   library_bench WORKDIR FILES CLIPS REPS
#include <malloc.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/library_items.h"
#include "log/log.h"
#include "media/library.h"
#include "media/probe.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vimbrel::media::Info;
using vimbrel::media::Library;
using vimbrel::media::LinuxLibraryFiles;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Runs a command line through /bin/sh with its output thrown away; the wall time.
double timeShell(const std::string& line) {
  const std::string quiet = line + " >/dev/null 2>&1";
  const char* argv[] = {"sh", "-c", quiet.c_str(), nullptr};
  auto t0 = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return ms(Clock::now() - t0);
}

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p).put('\n');
}

// A household's tree: films in folders of their own, series in season folders, a sidecar
// beside every tenth video.
void makeTree(const fs::path& root, int files) {
  for (int i = 0; i < files; ++i) {
    const fs::path video = vimbrel::bench::itemAt(root.string(), i).Path;
    touch(video);
    if (i % 10 == 0) touch(video.parent_path() / (video.stem().string() + ".en.srt"));
  }
}

// The real tree with a probe that answers at once, so the rescan and the load measure the
// walk and the index, not FFprobe.
class FakeProbeFiles : public LinuxLibraryFiles {
 public:
  vimbrel::Result<Info> probe(const std::string&) override {
    Info i;
    i.Container = "mkv";
    i.Duration = 2700;
    vimbrel::media::Stream v;
    v.Codec = "h264";
    v.Width = 1920;
    v.Height = 1080;
    v.BitDepth = 8;
    i.Video = v;
    vimbrel::media::Stream a;
    a.Codec = "aac";
    a.Channels = 2;
    i.Audio = {a};
    return i;
  }
};

// Processor time (user and system) of this process's threads or of its reaped children.
double cpuMs(int who) {
  struct rusage u{};
  getrusage(who, &u);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

long rssKiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: library_bench WORKDIR FILES CLIPS REPS\n");
    return 2;
  }
  const fs::path work = argv[1];
  const int files = std::stoi(argv[2]);
  const int clips = std::stoi(argv[3]);
  const int reps = std::stoi(argv[4]);
  vimbrel::log::setStandardError(false);

  // ---- rescan and load ----
  const fs::path tree = work / "tree";
  const fs::path cache = work / "library.v2.json";
  FakeProbeFiles fakeProbe;
  fs::remove_all(tree);
  fs::remove(cache);
  makeTree(tree, files);
  std::size_t items = 0;
  std::vector<double> rescan, find, rescanCpu, findCpu;
  {
    Library lib({tree.string()}, cache.string(), fakeProbe);
    lib.Scan();  // the first pass fills the index and writes its file
    items = lib.Size();
    lib.Scan();  // warm: the file system's caches and the index
    const std::string findLine = "find '" + tree.string() + "' -printf '%s %T@\\n'";
    timeShell(findLine);
    for (int r = 0; r < reps; ++r) {
      const double cpu0 = cpuMs(RUSAGE_SELF);
      auto t0 = Clock::now();
      lib.Scan();
      rescan.push_back(ms(Clock::now() - t0));
      rescanCpu.push_back(cpuMs(RUSAGE_SELF) - cpu0);
      const double child0 = cpuMs(RUSAGE_CHILDREN);
      find.push_back(timeShell(findLine));
      findCpu.push_back(cpuMs(RUSAGE_CHILDREN) - child0);
    }
  }

  std::vector<double> load;
  long heldKiB = 0;
  for (int r = 0; r < reps; ++r) {
    malloc_trim(0);
    const long before = rssKiB();
    auto t0 = Clock::now();
    auto lib = std::make_unique<Library>(std::vector<std::string>{tree.string()}, cache.string(), fakeProbe);
    if (lib->Size() == 0) return 1;  // the file is read on a thread of its own: this waits for it
    load.push_back(ms(Clock::now() - t0));
    malloc_trim(0);
    heldKiB = std::max(heldKiB, rssKiB() - before);
  }

  // ---- first scan of real clips ----
  const fs::path clipDir = work / "clips";
  fs::remove_all(clipDir);
  fs::create_directories(clipDir);
  std::vector<double> first, ideal;
  const fs::path sample = clipDir / "sample-source.mp4";
  const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=f=440 "
                           "-t 2 -c:v libx264 -preset ultrafast -c:a aac -shortest '" + sample.string() + "'";
  bool haveClips = clips > 0 && timeShell(make) >= 0 && fs::exists(sample);
  if (haveClips) {
    for (int i = 0; i < clips; ++i) {
      fs::copy_file(sample, clipDir / ("Clip Number " + std::to_string(i) + " (2020).mp4"));
    }
    fs::remove(sample);
    const fs::path clipCache = work / "clips.json";
    const std::string xargs = "find '" + clipDir.string() +
                              "' -name '*.mp4' -print0 | xargs -0 -P4 -n1 ffprobe -v error -print_format json "
                              "-show_format -show_streams -show_chapters";
    timeShell(xargs);
    for (int r = 0; r < reps; ++r) {
      fs::remove(clipCache);
      auto t0 = Clock::now();
      {
        Library lib({clipDir.string()}, clipCache.string(), vimbrel::media::linuxLibraryFiles());
        lib.Scan();
        if (lib.Size() != static_cast<std::size_t>(clips)) haveClips = false;
      }
      first.push_back(ms(Clock::now() - t0));
      ideal.push_back(timeShell(xargs));
    }
  }

  std::printf(
      "{\"files\":%d,\"items\":%zu,\"reps\":%d,\"rescan_ms\":%.2f,\"find_ms\":%.2f,\"rescan_cpu_ms\":%.2f,"
      "\"find_cpu_ms\":%.2f,\"load_ms\":%.2f,"
      "\"held_mib\":%.1f,\"clips\":%d,\"first_ms\":%.1f,\"ideal_ms\":%.1f,\"clips_ok\":%s}\n",
      files, items, reps, median(rescan), median(find), median(rescanCpu), median(findCpu), median(load), static_cast<double>(heldKiB) / 1024, clips,
      median(first), median(ideal), haveClips ? "true" : "false");
  return 0;
}
