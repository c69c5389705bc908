// The play plan of a remux with a start, whose keyframe question is an FFprobe run:
//   first   the first POST /api/media/{id}/plan of a new server over a new copy of the clip
//           (a cold start of the route, its item and the tool lookup);
//   plan    the same request again on a server that has answered it, through the whole front
//           in this process (no socket);
//   runner  keyframeBefore alone: FFprobe through the tool runner, in the sandbox;
//   bare    the same FFprobe arguments started directly (posix_spawnp), no runner, no sandbox;
//   direct  the same request at level 0, which the file itself answers: the route without FFprobe.
// The rounds interleave them (direct, plan, runner, bare, direct, ...), so the machine's load falls on
// all alike. The clip is made here: SECONDS long, 320x180 at 25 frames a second, a keyframe
// every 2 s, with sound; the start asked for lies between two keyframes.
// Prints a markdown section with the load average before and after.
//   plan_bench WORKDIR SECONDS ROUNDS FIRSTS
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "http/request.h"
#include "json/json.h"
#include "media/library.h"
#include "media/probe.h"
#include "server/server.h"
#include "stream/keyframe.h"
#include "common/measure.h"
#include "playback/one_item.h"
#include "support/library_index.h"
#include "web/files.h"

extern char** environ;

using namespace vimbrel;
namespace fs = std::filesystem;
using bench::Clock;
using bench::itemOf;
using bench::loadAverage;
using bench::serverOver;
using bench::ms;
using bench::quantile;

namespace {

// A browser's caps and a start; level 1 asks for a remux, level 0 gets the file itself.
std::string planBody(int level, double start) {
  return R"({"video":["h264"],"audio":["aac"],"containers":["mp4"],"level":)" + std::to_string(level) +
         R"(,"start":)" + std::to_string(start) + "}";
}

// One plan request through the front: whether it was answered 200.
bool askPlan(const http::Handler& front, const std::string& id, double start, int level = 1) {
  const std::string body = planBody(level, start);
  http::Request::Parts p;
  p.method = "POST";
  p.target = "/api/media/" + id + "/plan";
  p.path = p.target;
  p.headers.add("Host", "127.0.0.1:8686");
  p.headers.add("Content-Type", "application/json");
  p.remoteAddr = "127.0.0.1:40000";
  http::Request req(std::move(p), std::make_shared<http::TextBody>(body), {});
  bench::DiscardWriter w;
  front(req, w);
  return w.status() == 200;
}

// FFprobe started directly with the keyframe question's first run.
bool bareProbe(const std::string& path, double start) {
  char interval[64];
  std::snprintf(interval, sizeof interval, "%.3f%%+#40", start);
  const std::string input = "file:" + path;
  std::vector<std::string> args{"ffprobe", "-protocol_whitelist", "file,pipe", "-v", "error", "-select_streams", "v:0",
                                "-read_intervals", interval, "-show_entries", "packet=pts_time,flags", "-of",
                                "csv=p=0", input};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "ffprobe", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: plan_bench WORKDIR SECONDS ROUNDS FIRSTS\n");
    return 2;
  }
  const std::string work = argv[1];
  const int seconds = std::atoi(argv[2]);
  const int rounds = std::atoi(argv[3]);
  const int firsts = std::atoi(argv[4]);
  const std::string loadBefore = loadAverage();
  const std::string mediaDir = work + "/media";
  fs::create_directories(mediaDir);
  const std::string made = mediaDir + "/clip.mp4";
  const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=320x180:rate=25 -f lavfi -i sine=f=440 -t " +
                          std::to_string(seconds) +
                          " -c:v libx264 -preset ultrafast -g 50 -keyint_min 50 -sc_threshold 0 -c:a aac -shortest '" +
                          made + "' </dev/null";
  if (std::system(cmd.c_str()) != 0) return 1;
  const double start = seconds / 2.0 + 1.3;  // 1.3 s after a keyframe

  // The first call of new servers, each over a new copy of the clip.
  std::vector<double> first;
  for (int i = 0; i < firsts; ++i) {
    const std::string copy = mediaDir + "/first" + std::to_string(i) + ".mp4";
    fs::copy_file(made, copy, fs::copy_options::overwrite_existing);
    auto s = serverOver(work + "/data" + std::to_string(i), mediaDir, itemOf(copy));
    if (!s) return 1;
    const http::Handler front = s->handler();
    const std::string id = media::idFor(copy);
    const auto a = Clock::now();
    const bool answered = askPlan(front, id, start);
    first.push_back(ms(Clock::now() - a));
    if (!answered) return 1;
  }

  const media::Info item = itemOf(made);
  auto s = serverOver(work + "/data", mediaDir, item);
  if (!s) return 1;
  const http::Handler front = s->handler();
  if (!askPlan(front, item.ID, start)) return 1;  // the warm-up call
  std::vector<double> plan, direct, runner, bare;
  for (int r = 0; r < rounds; ++r) {
    auto a = Clock::now();
    if (!askPlan(front, item.ID, start, 0)) return 1;
    direct.push_back(ms(Clock::now() - a));
    a = Clock::now();
    if (!askPlan(front, item.ID, start)) return 1;
    plan.push_back(ms(Clock::now() - a));
    a = Clock::now();
    const double k = stream::keyframeBefore(stream::ffprobePackets(), {}, item.Path, start);
    runner.push_back(ms(Clock::now() - a));
    if (k == start) return 1;  // no keyframe found: the run failed
    a = Clock::now();
    if (!bareProbe(item.Path, start)) return 1;
    bare.push_back(ms(Clock::now() - a));
  }

  std::printf("\n## The play plan of a remux with a start\n\n");
  std::printf("`bench/playback/run.sh`: POST /api/media/{id}/plan asking for a remux (level 1) from %.1f s into a\n", start);
  std::printf("%d-second 320x180 H.264/AAC MP4 clip with a keyframe every 2 s, through the whole front in the\n", seconds);
  std::printf("process (no socket); its keyframe question is one FFprobe run. Beside it, interleaved round by\n");
  std::printf("round: the same request for the file itself (no keyframe question), the keyframe question alone through the tool runner (FFprobe in the sandbox), and the same\n");
  std::printf("FFprobe arguments started bare (posix_spawnp, no runner, no sandbox). The first call is that of a\n");
  std::printf("new server over a new copy of the clip (%d of them); the rest are %d rounds on one server.\n\n", firsts,
              rounds);
  std::printf("| call | median | 90th percentile |\n|---|---:|---:|\n");
  std::printf("| first plan call of a new server | %.1f ms | %.1f ms |\n", quantile(first, 0.5), quantile(first, 0.9));
  std::printf("| plan call, repeated | %.1f ms | %.1f ms |\n", quantile(plan, 0.5), quantile(plan, 0.9));
  std::printf("| the same request for the file itself (no FFprobe run) | %.3f ms | %.3f ms |\n", quantile(direct, 0.5),
              quantile(direct, 0.9));
  std::printf("| keyframe question through the runner | %.1f ms | %.1f ms |\n", quantile(runner, 0.5),
              quantile(runner, 0.9));
  std::printf("| bare FFprobe, same arguments | %.1f ms | %.1f ms |\n", quantile(bare, 0.5), quantile(bare, 0.9));
  std::printf("\nLoad average %s before, %s after (other work on the machine shows here).\n", loadBefore.c_str(),
              loadAverage().c_str());
  return 0;
}
