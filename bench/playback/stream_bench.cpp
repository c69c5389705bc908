// A progressive transcode through the stream route beside the same FFmpeg command line
// started bare:
//   route  GET /api/media/{id}/stream over a real listener (the front, the slot, the tool
//          runner, its sandbox, the pipe and the copy to the socket);
//   bare   the arguments the route's FFmpeg gets (the runner's input whitelist included),
//          started directly (posix_spawnp), no runner, no sandbox, its output read from
//          its pipe.
// Each sample measures the time to the first byte of video and to the first fragment
// that begins 10 s into the video (the first 10 s are out), then ends the run. The
// rounds interleave route and bare, so the machine's load falls on both alike. The clip
// is made here: SECONDS long, 1920x1080 at 25 frames a second, with sound.
// Prints a markdown section with the load average before and after.
//   stream_bench WORKDIR SECONDS ROUNDS HEIGHT
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/measure.h"
#include "playback/one_item.h"
#include "http/server.h"
#include "proc/proc.h"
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
using bench::serverOver;
using bench::ms;
using bench::quantile;

namespace {

std::uint32_t be32(const std::string& b, std::size_t at) {
  return (std::uint32_t(std::uint8_t(b[at])) << 24) | (std::uint32_t(std::uint8_t(b[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(b[at + 2])) << 8) | std::uint32_t(std::uint8_t(b[at + 3]));
}
std::uint64_t be64(const std::string& b, std::size_t at) { return (std::uint64_t(be32(b, at)) << 32) | be32(b, at + 4); }

// Follows a fragmented MP4 as it arrives: the video track's time scale from the movie
// box, then each fragment's start (its tfdt) for that track.
class Mp4Watch {
 public:
  void add(std::string_view bytes) { buf_.append(bytes); }
  // The start of the latest video fragment seen, in seconds (-1 before any).
  double latestVideoStart() {
    for (;;) {
      if (buf_.size() - at_ < 8) return latest_;
      const std::uint64_t size = be32(buf_, at_);
      const std::string type = buf_.substr(at_ + 4, 4);
      if (size < 8 || buf_.size() - at_ < size) return latest_;
      if (type == "moov") readMoov(at_ + 8, at_ + size);
      if (type == "moof") readBoxes(at_ + 8, at_ + size);
      at_ += size;
    }
  }

 private:
  // The first track with a "vide" handler: its id and media time scale.
  void readMoov(std::size_t from, std::size_t to) {
    for (std::size_t p = from; p + 8 <= to;) {
      const std::uint32_t size = be32(buf_, p);
      if (size < 8) return;
      if (buf_.compare(p + 4, 4, "trak") == 0 && videoTrack_ == 0) {
        const std::size_t hdlr = buf_.find("hdlr", p);
        const std::size_t mdhd = buf_.find("mdhd", p);
        const std::size_t tkhd = buf_.find("tkhd", p);
        if (hdlr < p + size && buf_.compare(hdlr + 12, 4, "vide") == 0 && mdhd < p + size && tkhd < p + size) {
          const bool v1 = buf_[mdhd + 4] == 1;
          scale_ = be32(buf_, mdhd + 8 + (v1 ? 16 : 8));
          videoTrack_ = be32(buf_, tkhd + 8 + (buf_[tkhd + 4] == 1 ? 16 : 8));
        }
      }
      p += size;
    }
  }
  // A fragment: traf boxes with tfhd (the track) and tfdt (where it begins).
  void readBoxes(std::size_t from, std::size_t to) {
    for (std::size_t p = from; p + 8 <= to;) {
      const std::uint32_t size = be32(buf_, p);
      if (size < 8) return;
      if (buf_.compare(p + 4, 4, "traf") == 0) {
        std::uint32_t track = 0;
        std::optional<std::uint64_t> start;
        for (std::size_t q = p + 8; q + 8 <= p + size;) {
          const std::uint32_t s = be32(buf_, q);
          if (s < 8) break;
          if (buf_.compare(q + 4, 4, "tfhd") == 0) track = be32(buf_, q + 12);
          if (buf_.compare(q + 4, 4, "tfdt") == 0) start = buf_[q + 8] == 1 ? be64(buf_, q + 12) : be32(buf_, q + 12);
          q += s;
        }
        if (track == videoTrack_ && start && scale_ > 0) latest_ = double(*start) / scale_;
      }
      p += size;
    }
  }

  std::string buf_;
  std::size_t at_ = 0;
  std::uint32_t videoTrack_ = 0;
  std::uint32_t scale_ = 0;
  double latest_ = -1;
};

// Undoes HTTP/1.1 chunked framing as the bytes come.
class Dechunk {
 public:
  // The body bytes in `in`; false after the last chunk.
  bool add(std::string_view in, std::string& out) {
    for (char c : in) {
      if (left_ > 0) {
        out.push_back(c);
        if (--left_ == 0) crlf_ = 2;
        continue;
      }
      if (crlf_ > 0) {
        --crlf_;
        continue;
      }
      if (c == '\n') {
        left_ = std::stoull(line_, nullptr, 16);
        line_.clear();
        if (left_ == 0) return false;
      } else if (c != '\r') {
        line_.push_back(c);
      }
    }
    return true;
  }

 private:
  std::string line_;
  std::uint64_t left_ = 0;
  int crlf_ = 0;
};

struct Sample {
  double first = 0;   // ms to the first byte of video
  double tenth = 0;   // ms to the fragment that begins at 10 s
};

// Reads from `fd` into the MP4 watch (through `dechunk` when given) until a video
// fragment begins at 10 s or more.
std::optional<Sample> watch(int fd, Clock::time_point t0, std::string pending, Dechunk* dechunk) {
  Mp4Watch mp4;
  Sample s;
  bool any = false;
  std::string buf(1 << 16, '\0');
  for (;;) {
    std::string body;
    if (dechunk != nullptr) {
      if (!dechunk->add(pending, body)) return std::nullopt;
    } else {
      body = pending;
    }
    if (!body.empty()) {
      if (!any) s.first = ms(Clock::now() - t0);
      any = true;
      mp4.add(body);
      if (mp4.latestVideoStart() >= 10) {
        s.tenth = ms(Clock::now() - t0);
        return s;
      }
    }
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n <= 0) return std::nullopt;
    pending.assign(buf.data(), static_cast<std::size_t>(n));
  }
}

std::optional<Sample> routeRun(int port, const std::string& target) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto t0 = Clock::now();
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return std::nullopt;
  const std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:8686\r\n\r\n";
  if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) return std::nullopt;
  std::string head;
  std::string buf(1 << 16, '\0');
  std::size_t end;
  while ((end = head.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n <= 0) return std::nullopt;
    head.append(buf.data(), static_cast<std::size_t>(n));
  }
  if (!head.starts_with("HTTP/1.1 200")) {
    std::fprintf(stderr, "stream_bench: %s\n", head.c_str());
    return std::nullopt;
  }
  Dechunk dechunk;
  auto s = watch(fd, t0, head.substr(end + 4), &dechunk);
  ::close(fd);
  return s;
}

std::optional<Sample> bareRun(const std::string& tool, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string name = tool;
  argv.push_back(name.data());
  std::vector<std::string> copy = args;
  for (auto& x : copy) argv.push_back(x.data());
  argv.push_back(nullptr);
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, p[1], 1);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const auto t0 = Clock::now();
  const int rc = posix_spawnp(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(p[1]);
  if (rc != 0) {
    ::close(p[0]);
    return std::nullopt;
  }
  auto s = watch(p[0], t0, "", nullptr);
  ::kill(pid, SIGKILL);
  ::close(p[0]);
  ::waitpid(pid, nullptr, 0);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: stream_bench WORKDIR SECONDS ROUNDS HEIGHT\n");
    return 2;
  }
  const std::string work = argv[1];
  const int seconds = std::atoi(argv[2]);
  const int rounds = std::atoi(argv[3]);
  const int height = std::atoi(argv[4]);
  const std::string mediaDir = work + "/media";
  const std::string dataDir = work + "/data";
  fs::create_directories(mediaDir);
  const std::string clip = mediaDir + "/clip.mp4";
  const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -f lavfi -i "
                           "sine=f=440:sample_rate=48000 -t " +
                           std::to_string(seconds) + " -c:v libx264 -preset ultrafast -g 50 -c:a aac -shortest '" +
                           clip + "' </dev/null";
  if (std::system(make.c_str()) != 0) return 1;
  const media::Info item = itemOf(clip);
  auto made = serverOver(dataDir, mediaDir, item);
  if (!made) return 1;
  auto& srv = *made;
  auto l = http::Listener::bind("127.0.0.1:0");
  if (!l) return 1;
  const int port = l->port();
  auto http = http::HttpServer::start(std::move(*l), srv.handler());
  if (!http) return 1;

  const stream::Opts opts{.audioIndex = 0, .audio = "aac", .height = height};
  const std::string target = "/api/media/" + item.ID + "/stream?a=0&ac=aac&bs=-1&h=" + std::to_string(height) +
                             "&start=0.000&tm=false&vc=false";
  const std::string encoder = srv.encoder().name();
  const auto args = proc::confine("ffmpeg", stream::args(item, opts, encoder, srv.ffmpegFeatures().get()));
  const std::string tool = proc::find("ffmpeg");

  const std::string loadBefore = loadAverage();
  std::vector<double> routeFirst, routeTenth, bareFirst, bareTenth;
  for (int i = 0; i < rounds; ++i) {
    if (auto s = routeRun(port, target)) {
      routeFirst.push_back(s->first);
      routeTenth.push_back(s->tenth);
    }
    // The route's run has ended and given its slot back before the next one.
    while (srv.ffmpegSlots().inUse() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (auto s = bareRun(tool, args)) {
      bareFirst.push_back(s->first);
      bareTenth.push_back(s->tenth);
    }
  }
  const std::string loadAfter = loadAverage();
  (*http)->stop();

  std::printf("Transcode of a %d s 1920x1080 H.264/AAC clip to %d lines with %s, %d rounds (route, bare)\n"
              "interleaved; load average before %s, after %s.\n\n",
              seconds, height, encoder.c_str(), rounds, loadBefore.c_str(), loadAfter.c_str());
  std::printf("| run | first byte, median | first byte, 90th | first 10 s, median | first 10 s, 90th | samples |\n");
  std::printf("|---|---:|---:|---:|---:|---:|\n");
  auto row = [](const char* what, const std::vector<double>& first, const std::vector<double>& tenth) {
    std::printf("| %s | %.1f ms | %.1f ms | %.1f ms | %.1f ms | %zu |\n", what, quantile(first, 0.5),
                quantile(first, 0.9), quantile(tenth, 0.5), quantile(tenth, 0.9), first.size());
  };
  row("the stream route", routeFirst, routeTenth);
  row("bare FFmpeg, same arguments", bareFirst, bareTenth);
  const double b1 = quantile(bareFirst, 0.5), b10 = quantile(bareTenth, 0.5);
  std::printf("\nRoute / bare (medians): first byte %.2f x, first 10 s %.2f x.\n",
              b1 > 0 ? quantile(routeFirst, 0.5) / b1 : 0, b10 > 0 ? quantile(routeTenth, 0.5) / b10 : 0);
  return 0;
}
