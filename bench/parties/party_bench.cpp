// Watch parties under load: 50 parties of 10 members, every member holding a long poll on
// its party's state, beside the same server with no poll waiting.
//   plain GETs   GETS state requests answered at once (no "rev"), from 8 clients on
//                keep-alive connections: p50 and p99, with the polls waiting and without,
//                the rounds interleaved so the machine's load falls on both alike;
//   threads      the process's threads with the server idle and while the 500 polls wait;
//   wake         one update per party: the time from sending it until each of its members'
//                polls has its answer (p50, p99, the slowest).
// The members' connections come from 127.1.0.1, 127.1.0.2, ... (one address per party), as
// the callers of a house would, so that the server's bound per address is not what is met.
// Prints a markdown section with the load average before and after.
//   party_bench WORKDIR ROUNDS GETS
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/measure.h"
#include "http/server.h"
#include "playback/one_item.h"

using namespace vimbrel;
namespace fs = std::filesystem;
using bench::Clock;
using bench::loadAverage;
using bench::ms;
using bench::quantile;

namespace {

constexpr int kParties = 50;
constexpr int kMembers = 10;
constexpr int kOwners = 10;  // five parties each: the most one owner may hold
constexpr int kClients = 8;

int threadCount() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// One keep-alive connection, from a loopback source address of its own.
class Conn {
 public:
  Conn(int port, std::uint32_t source) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(source);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      std::perror("connect");
      std::exit(1);
    }
  }
  ~Conn() { ::close(fd_); }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  int fd() const { return fd_; }

  void send(const std::string& method, const std::string& target, const std::string& body = "") {
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!body.empty()) req += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    req += "\r\n" + body;
    if (::send(fd_, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
      std::fprintf(stderr, "send failed\n");
      std::exit(1);
    }
  }

  // Reads one whole answer (a Content-Length body); the status, and the body in `body`.
  int read(std::string* body = nullptr) {
    for (;;) {
      const std::size_t end = in_.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::size_t length = 0;
        const std::size_t at = in_.find("Content-Length: ");
        if (at != std::string::npos && at < end) length = std::strtoul(in_.c_str() + at + 16, nullptr, 10);
        if (in_.size() >= end + 4 + length) {
          const int status = std::atoi(in_.c_str() + 9);
          if (body) *body = in_.substr(end + 4, length);
          in_.erase(0, end + 4 + length);
          return status;
        }
      }
      char buf[8192];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return 0;
      in_.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  std::string in_;
};

std::uint32_t sourceOf(int k) { return (127u << 24) | (1u << 16) | static_cast<std::uint32_t>(k + 1); }

// The value of a top-level number field of a small JSON answer.
long fieldOf(const std::string& json, const std::string& key) {
  const std::size_t at = json.find("\"" + key + "\":");
  return at == std::string::npos ? -1 : std::strtol(json.c_str() + at + key.size() + 3, nullptr, 10);
}

std::string codeOf(const std::string& json) {
  const std::size_t at = json.find("\"code\":\"");
  return at == std::string::npos ? "" : json.substr(at + 8, 5);
}

// GETS immediate state requests from kClients threads; each request's time in ms.
std::vector<double> plainGets(int port, const std::string& code, int gets) {
  std::vector<std::vector<double>> each(kClients);
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c) {
    threads.emplace_back([&, c] {
      Conn conn(port, sourceOf(100 + c));
      for (int i = c; i < gets; i += kClients) {
        const auto t0 = Clock::now();
        conn.send("GET", "/api/party/" + code);
        if (conn.read() != 200) std::exit(1);
        each[c].push_back(ms(Clock::now() - t0));
      }
    });
  }
  for (auto& t : threads) t.join();
  std::vector<double> all;
  for (auto& v : each) all.insert(all.end(), v.begin(), v.end());
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: party_bench WORKDIR ROUNDS GETS\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  const std::string work = argv[1];
  const int rounds = std::atoi(argv[2]);
  const int gets = std::atoi(argv[3]);
  const std::string mediaDir = work + "/media";
  fs::create_directories(mediaDir);
  const std::string clip = mediaDir + "/clip.mp4";
  const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -t 2 -c:v libx264 "
                           "-preset ultrafast '" + clip + "' </dev/null";
  if (std::system(make.c_str()) != 0) return 1;
  const int before = threadCount();
  const media::Info item = bench::itemOf(clip);
  auto srv = bench::serverOver(work + "/data", mediaDir, item);
  if (!srv) return 1;
  auto l = http::Listener::bind("127.0.0.1:0");
  if (!l) return 1;
  const int port = l->port();
  auto server = http::HttpServer::start(std::move(*l), srv->handler());
  if (!server) return 1;

  // The parties, five for each owner device.
  std::vector<std::string> codes;
  {
    Conn host(port, sourceOf(200));
    for (int p = 0; p < kParties; ++p) {
      host.send("POST", "/api/party?auth=owner" + std::to_string(p % kOwners) + "-bench-device",
                "{\"media\":\"" + item.ID + "\",\"pos\":0}");
      std::string body;
      if (host.read(&body) != 200 || codeOf(body).empty()) {
        std::fprintf(stderr, "party %d not made: %s\n", p, body.c_str());
        return 1;
      }
      codes.push_back(codeOf(body));
    }
  }
  std::vector<std::unique_ptr<Conn>> members;
  for (int p = 0; p < kParties; ++p) {
    for (int m = 0; m < kMembers; ++m) members.push_back(std::make_unique<Conn>(port, sourceOf(p)));
  }
  const int idle = threadCount() - before;

  const std::string loadBefore = loadAverage();
  std::vector<double> quiet, loaded, wake;
  int waitingThreads = 0;
  long rev = 0;
  for (int round = 0; round < rounds; ++round) {
    {
      auto q = plainGets(port, codes.front(), gets);
      quiet.insert(quiet.end(), q.begin(), q.end());
    }
    // Every member asks with the party's current rev: each poll waits for the next change.
    for (int i = 0; i < kParties * kMembers; ++i) {
      members[i]->send("GET", "/api/party/" + codes[i / kMembers] + "?rev=" + std::to_string(rev) +
                                  "&who=m" + std::to_string(i));
    }
    // A state request of each party answered at once means its polls arrived before it.
    {
      Conn probe(port, sourceOf(201));
      for (const std::string& code : codes) {
        probe.send("GET", "/api/party/" + code);
        if (probe.read() != 200) return 1;
      }
    }
    waitingThreads = std::max(waitingThreads, threadCount() - before);
    {
      auto q = plainGets(port, codes.front(), gets);
      loaded.insert(loaded.end(), q.begin(), q.end());
    }
    // One update per party; the members' answers gathered as they come.
    Conn host(port, sourceOf(200));
    for (int p = 0; p < kParties; ++p) {
      const auto t0 = Clock::now();
      host.send("POST", "/api/party/" + codes[p], "{\"playing\":true,\"pos\":10,\"who\":\"host\",\"name\":\"Host\"}");
      std::string body;
      if (host.read(&body) != 200) return 1;
      for (int m = 0; m < kMembers; ++m) {
        Conn& c = *members[p * kMembers + m];
        std::string state;
        if (c.read(&state) != 200 || fieldOf(state, "rev") <= rev) {
          std::fprintf(stderr, "member %d: no new state\n", p * kMembers + m);
          return 1;
        }
        wake.push_back(ms(Clock::now() - t0));
      }
    }
    ++rev;
  }
  const std::string loadAfter = loadAverage();
  (*server)->stop();

  std::printf("## Watch parties\n\n");
  std::printf("%d parties of %d members, every member holding a long poll on its party's state; %d rounds, %d "
              "plain state requests per phase from %d keep-alive clients. Load average %s before, %s after.\n\n",
              kParties, kMembers, rounds, gets, kClients, loadBefore.c_str(), loadAfter.c_str());
  std::printf("| measure | no poll waiting | 500 polls waiting | ratio |\n|---|---|---|---|\n");
  std::printf("| plain GET p50 | %.3f ms | %.3f ms | %.2f |\n", quantile(quiet, 0.5), quantile(loaded, 0.5),
              quantile(loaded, 0.5) / quantile(quiet, 0.5));
  std::printf("| plain GET p99 | %.3f ms | %.3f ms | %.2f |\n", quantile(quiet, 0.99), quantile(loaded, 0.99),
              quantile(loaded, 0.99) / quantile(quiet, 0.99));
  std::printf("| server threads | %d | %d | |\n\n", idle, waitingThreads);
  std::printf("An update's answer reaching every member of its party: p50 %.3f ms, p99 %.3f ms, slowest %.3f ms "
              "(%zu answers).\n",
              quantile(wake, 0.5), quantile(wake, 0.99), quantile(wake, 1.0), wake.size());
  return 0;
}
