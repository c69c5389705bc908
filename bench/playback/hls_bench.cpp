// HLS through the segment route beside the same FFmpeg command line started bare:
//   route  GET /api/media/{id}/hls/{rung}/{n}.ts over a real listener (the front, the run
//          table, the slot, the tool runner and its sandbox, the wait for the segment and
//          its answer);
//   bare   the arguments the route's run gets (the runner's input whitelist included),
//          started directly (posix_spawnp) into a folder of its own, timed until the same
//          segment file is in place.
// Two measures, the rounds interleaved so the machine's load falls on both alike:
//   first segment  a new session's segment 0 (a cold start), and a new session's segment
//                  SEEK (a seek far into the clip), route and bare;
//   viewers        N sessions at once, each asking segments 0..K-1 of the 480-line rung in
//                  turn as fast as they come, beside N bare runs of the same arguments:
//                  the slowest session's speed (seconds of video per second), and the
//                  answer of one more session once the slots are all taken.
// The clip is made here: SECONDS long, 1920x1080 at 25 frames a second, with sound.
// Prints a markdown section with the load average before and after.
//   hls_bench WORKDIR SECONDS ROUNDS SEEK SEGMENTS
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/loopback.h"
#include "common/measure.h"
#include "http/server.h"
#include "playback/one_item.h"
#include "proc/proc.h"
#include "server/hls/hls.h"
#include "server/server.h"
#include "stream/args.h"
#include "stream/encoder.h"
#include "stream/features.h"
#include "stream/slots.h"

extern char** environ;

using namespace vimbrel;
namespace fs = std::filesystem;
using bench::Clock;
using bench::itemOf;
using bench::loadAverage;
using bench::ms;
using bench::quantile;
using bench::serverOver;

namespace {

std::string segmentTarget(const std::string& id, int rung, int n, const std::string& sid) {
  // Each session its own device word, so the per-client share never refuses it.
  return "/api/media/" + id + "/hls/" + std::to_string(rung) + "/" + std::to_string(n) + ".ts?a=0&sid=" + sid +
         "&auth=" + sid + "-bench-device";
}

// A bare FFmpeg run of the arguments, started now.
struct Bare {
  pid_t pid = -1;
};

Bare spawn(const std::string& tool, const std::vector<std::string>& args) {
  std::vector<std::string> copy = args;
  std::string name = tool;
  std::vector<char*> argv{name.data()};
  for (auto& x : copy) argv.push_back(x.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  Bare b;
  if (posix_spawnp(&b.pid, tool.c_str(), &actions, nullptr, argv.data(), environ) != 0) b.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return b;
}

void end(Bare& b) {
  if (b.pid <= 0) return;
  ::kill(b.pid, SIGKILL);
  ::waitpid(b.pid, nullptr, 0);
  b.pid = -1;
}

// Waits (polling every millisecond, at most a minute) until the file is in place; the
// time since t0 in ms, or nullopt.
std::optional<double> waitForFile(const std::string& path, Clock::time_point t0) {
  while (Clock::now() - t0 < std::chrono::minutes(1)) {
    std::error_code ec;
    if (fs::exists(path, ec)) return ms(Clock::now() - t0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::nullopt;
}

struct Setup {
  int port = 0;
  media::Info item;
  std::string tool;
  std::string encoder;
  stream::Features features;
  std::string work;
  server::Server* srv = nullptr;
};

std::vector<std::string> bareArgs(const Setup& s, int rung, int first, const std::string& folder) {
  stream::HlsOpts o{.audio = 0, .height = rung, .software = false, .first = first, .folder = folder};
  return proc::confine("ffmpeg", stream::hlsArgs(s.item, o, s.encoder, s.features));
}

// Ends the sessions' runs, as the bare runs are killed once measured, and waits until
// their slots are back.
void endSessions(const Setup& s) {
  s.srv->hls().stopViewer("127.0.0.1|" + s.item.ID);
  while (s.srv->ffmpegSlots().inUse() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

std::optional<double> routeFirst(const Setup& s, int rung, int n, const std::string& sid) {
  const auto t0 = Clock::now();
  const int status = bench::fetch(s.port, segmentTarget(s.item.ID, rung, n, sid));
  const double took = ms(Clock::now() - t0);
  endSessions(s);
  if (status != 200) {
    std::fprintf(stderr, "hls_bench: segment %d of %s: status %d\n", n, sid.c_str(), status);
    return std::nullopt;
  }
  return took;
}

std::optional<double> bareFirst(const Setup& s, int rung, int n, const std::string& folder) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  const auto t0 = Clock::now();
  Bare b = spawn(s.tool, bareArgs(s, rung, n, folder));
  auto t = waitForFile(folder + "/" + std::to_string(n) + ".ts", t0);
  end(b);
  fs::remove_all(folder);
  return t;
}

// The slowest of `viewers` sessions asking segments 0..k-1 in turn: seconds of video per
// second of wall time; 0 when one of them was refused or failed.
double routeViewers(const Setup& s, int rung, int viewers, int k, int round) {
  std::vector<double> speeds(static_cast<std::size_t>(viewers), 0);
  std::vector<std::thread> threads;
  for (int v = 0; v < viewers; ++v) {
    threads.emplace_back([&, v] {
      const std::string sid = "v" + std::to_string(round) + "x" + std::to_string(v);
      const auto t0 = Clock::now();
      for (int n = 0; n < k; ++n) {
        if (bench::fetch(s.port, segmentTarget(s.item.ID, rung, n, sid)) != 200) return;
      }
      speeds[static_cast<std::size_t>(v)] = k * stream::kSegmentSeconds / (ms(Clock::now() - t0) / 1000);
    });
  }
  for (auto& t : threads) t.join();
  endSessions(s);
  return *std::min_element(speeds.begin(), speeds.end());
}

double bareViewers(const Setup& s, int rung, int viewers, int k) {
  std::vector<std::string> folders;
  std::vector<Bare> runs;
  const auto t0 = Clock::now();
  for (int v = 0; v < viewers; ++v) {
    folders.push_back(s.work + "/bare-" + std::to_string(v));
    fs::remove_all(folders.back());
    fs::create_directories(folders.back());
    runs.push_back(spawn(s.tool, bareArgs(s, rung, 0, folders.back())));
  }
  double slowest = 1e9;
  for (int v = 0; v < viewers; ++v) {
    auto t = waitForFile(folders[static_cast<std::size_t>(v)] + "/" + std::to_string(k - 1) + ".ts", t0);
    slowest = std::min(slowest, t ? k * stream::kSegmentSeconds / (*t / 1000) : 0.0);
  }
  for (auto& b : runs) end(b);
  for (auto& f : folders) fs::remove_all(f);
  return slowest;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: hls_bench WORKDIR SECONDS ROUNDS SEEK SEGMENTS\n");
    return 2;
  }
  Setup s;
  s.work = argv[1];
  const int seconds = std::atoi(argv[2]);
  const int rounds = std::atoi(argv[3]);
  const int seek = std::atoi(argv[4]);
  const int k = std::atoi(argv[5]);
  const std::string mediaDir = s.work + "/media";
  const std::string dataDir = s.work + "/data";
  fs::create_directories(mediaDir);
  const std::string clip = mediaDir + "/clip.mp4";
  const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -f lavfi -i "
                           "sine=f=440:sample_rate=48000 -t " +
                           std::to_string(seconds) + " -c:v libx264 -preset ultrafast -g 50 -c:a aac -shortest '" +
                           clip + "' </dev/null";
  if (std::system(make.c_str()) != 0) return 1;
  s.item = itemOf(clip);
  auto made = serverOver(dataDir, mediaDir, s.item);
  if (!made) return 1;
  s.srv = made.get();
  auto l = http::Listener::bind("127.0.0.1:0");
  if (!l) return 1;
  s.port = l->port();
  auto http = http::HttpServer::start(std::move(*l), s.srv->handler());
  if (!http) return 1;
  s.encoder = s.srv->encoder().name();
  s.features = s.srv->ffmpegFeatures().get();
  s.tool = proc::find("ffmpeg");
  const int top = stream::variants(s.item).front().height;
  const int low = 480;

  const std::string loadBefore = loadAverage();
  std::vector<double> routeCold, bareCold, routeSeek, bareSeek;
  for (int i = 0; i < rounds; ++i) {
    if (auto t = routeFirst(s, top, 0, "cold" + std::to_string(i))) routeCold.push_back(*t);
    if (auto t = bareFirst(s, top, 0, s.work + "/bare")) bareCold.push_back(*t);
    if (auto t = routeFirst(s, top, seek, "seek" + std::to_string(i))) routeSeek.push_back(*t);
    if (auto t = bareFirst(s, top, seek, s.work + "/bare")) bareSeek.push_back(*t);
  }
  const std::string loadMiddle = loadAverage();

  struct Row {
    int viewers;
    double route;
    double bare;
  };
  std::vector<Row> rows;
  const std::vector<int> counts{1, 2, 4, 6, stream::kSlotsTotal};
  for (std::size_t i = 0; i < counts.size(); ++i) {
    rows.push_back({counts[i], routeViewers(s, low, counts[i], k, static_cast<int>(i)), 0});
    rows.back().bare = bareViewers(s, low, counts[i], k);
  }
  // One session more than the slots: the first segment's answer while 8 runs hold them.
  std::atomic<bool> holding{true};
  std::vector<std::thread> holders;
  for (int v = 0; v < stream::kSlotsTotal; ++v) {
    holders.emplace_back([&, v] {
      const std::string sid = "hold" + std::to_string(v);
      for (int n = 0; holding && n < seconds / stream::kSegmentSeconds; ++n) bench::fetch(s.port, segmentTarget(s.item.ID, low, n, sid));
    });
  }
  while (s.srv->ffmpegSlots().inUse() < stream::kSlotsTotal) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const int ninth = bench::fetch(s.port, segmentTarget(s.item.ID, low, 0, "ninth"));
  holding = false;
  for (auto& t : holders) t.join();
  endSessions(s);
  const std::string loadAfter = loadAverage();
  (*http)->stop();

  std::printf("HLS of a %d s 1920x1080 H.264/AAC clip with %s; %d rounds of (route, bare) interleaved;\n"
              "load average before %s, between %s, after %s.\n\n",
              seconds, s.encoder.c_str(), rounds, loadBefore.c_str(), loadMiddle.c_str(), loadAfter.c_str());
  std::printf("Time to the first segment of a new session (the %d-line rung):\n\n", top);
  std::printf("| start | route, median | route, 90th | bare, median | bare, 90th | route / bare |\n");
  std::printf("|---|---:|---:|---:|---:|---:|\n");
  auto row = [](const char* what, const std::vector<double>& r, const std::vector<double>& b) {
    const double bm = quantile(b, 0.5);
    std::printf("| %s | %.0f ms | %.0f ms | %.0f ms | %.0f ms | %.2f x |\n", what, quantile(r, 0.5), quantile(r, 0.9),
                bm, quantile(b, 0.9), bm > 0 ? quantile(r, 0.5) / bm : 0);
  };
  row("cold (segment 0)", routeCold, bareCold);
  const std::string seekName = "after a seek (segment " + std::to_string(seek) + ")";
  row(seekName.c_str(), routeSeek, bareSeek);
  std::printf("\nParallel sessions of the %d-line rung, each asking %d segments in turn: the slowest\n"
              "session's speed in seconds of video per second (1.00 is real time; runs read at\n"
              "twice real time, so 2.00 is the most):\n\n",
              low, k);
  std::printf("| sessions | route | bare | route / bare |\n|---:|---:|---:|---:|\n");
  for (const Row& r : rows) {
    std::printf("| %d | %.2f | %.2f | %.2f |\n", r.viewers, r.route, r.bare, r.bare > 0 ? r.route / r.bare : 0);
  }
  std::printf("\nA session beyond the %d slots (all held by running sessions): status %d.\n", stream::kSlotsTotal, ninth);
  return 0;
}
