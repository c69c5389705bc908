// Quick GETs on a server that holds hundreds of parked long polls, against the same GETs
// on the same server with none parked, in alternating rounds of one run. Each poll parks
// on one shared wake with 25 s patience and is answered when the round ends (the wake
// closes); each GET is a new connection for a five-byte answer.
//
//   park_bench [PARKED=500] [GETS=2000] [CLIENTS=8] [ROUNDS=4]
//
// Prints a markdown section for docs/BENCHMARKS.md. Everything stays on 127.0.0.1.
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/loopback.h"
#include "common/measure.h"
#include "http/server.h"
#include "http/wake.h"
#include "support/threads.h"

namespace vimbrel::bench {
namespace {

// The wake every poll parks on; closing it answers them all and puts a new one in place.
class Polls {
 public:
  std::shared_ptr<http::Wake> current() {
    std::lock_guard lock(mu_);
    return wake_;
  }
  void answerAll() {
    std::shared_ptr<http::Wake> old;
    {
      std::lock_guard lock(mu_);
      old = std::exchange(wake_, std::make_shared<http::Wake>());
    }
    old->close();
  }

 private:
  std::mutex mu_;
  std::shared_ptr<http::Wake> wake_ = std::make_shared<http::Wake>();
};

http::Handler handler(Polls& polls) {
  return [&polls](http::Request& r, http::ResponseWriter& w) {
    w.header().set("Content-Type", "text/plain");
    if (r.path() == "/poll" && !r.resumed()) {
      r.park(polls.current(), std::chrono::seconds(25));
      return;
    }
    (void)w.write("hello");
  };
}

struct Gets {
  std::vector<double> times;
  int failed = 0;
};

// `gets` GETs, spread over `clients` threads, each on a new connection.
Gets plainGets(int port, int gets, int clients) {
  std::vector<Gets> each(static_cast<std::size_t>(clients));
  {
    std::vector<std::jthread> threads;
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&, c] {
        Gets& mine = each[static_cast<std::size_t>(c)];
        for (int i = c; i < gets; i += clients) {
          const auto t0 = Clock::now();
          const int status = fetch(port, "/small");
          mine.times.push_back(ms(Clock::now() - t0));
          if (status != 200) ++mine.failed;
        }
      });
    }
  }
  Gets all;
  for (Gets& g : each) {
    all.times.insert(all.times.end(), g.times.begin(), g.times.end());
    all.failed += g.failed;
  }
  return all;
}

// Opens `n` connections that each send one poll, and waits (at most a minute) until the
// server holds them all parked.
std::vector<int> parkPolls(int port, int n, http::HttpServer& server) {
  static const std::string kPoll = "GET /poll HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  std::vector<int> fds;
  for (int i = 0; i < n; ++i) {
    const int fd = connectLoopback(port);
    if (fd < 0) break;
    if (::send(fd, kPoll.data(), kPoll.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(kPoll.size())) {
      ::close(fd);
      break;
    }
    fds.push_back(fd);
  }
  const auto until = Clock::now() + std::chrono::minutes(1);
  while (server.stats().parked < fds.size() && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return fds;
}

// Reads each poll's answer to its end; the number answered 200.
int collect(std::vector<int>& fds) {
  int answered = 0;
  for (int fd : fds) {
    if (readToEnd(fd).starts_with("HTTP/1.1 200")) ++answered;
  }
  fds.clear();
  return answered;
}

int arg(int argc, char** argv, int i, int fallback) { return argc > i ? std::atoi(argv[i]) : fallback; }

}  // namespace
}  // namespace vimbrel::bench

int main(int argc, char** argv) {
  using namespace vimbrel;
  using namespace vimbrel::bench;
  const int parked = arg(argc, argv, 1, 500);
  const int gets = arg(argc, argv, 2, 2000);
  const int clients = arg(argc, argv, 3, 8);
  const int rounds = arg(argc, argv, 4, 4);

  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
  Polls polls;
  auto listener = http::Listener::bind("127.0.0.1:0");
  if (!listener) {
    std::fprintf(stderr, "park_bench: %s\n", listener.error().message().c_str());
    return 1;
  }
  const int port = listener->port();
  http::ServerOptions options;
  options.connectionsPerAddress = static_cast<std::size_t>(parked + 4 * clients + 64);
  auto server = http::HttpServer::start(std::move(*listener), handler(polls), options);
  if (!server) {
    std::fprintf(stderr, "park_bench: %s\n", server.error().message().c_str());
    return 1;
  }

  (void)plainGets(port, gets, clients);  // warm-up, not counted
  Gets none, with;
  std::size_t mostThreads = 0, serverThreads = 0, parkedSeen = 0;
  int pollsAnswered = 0, pollsSent = 0;
  for (int round = 0; round < rounds; ++round) {
    // A B, B A, ...: neither side always runs first.
    for (int side = 0; side < 2; ++side) {
      const bool parking = (side == 0) == (round % 2 == 1);
      if (!parking) {
        Gets g = plainGets(port, gets, clients);
        none.times.insert(none.times.end(), g.times.begin(), g.times.end());
        none.failed += g.failed;
        continue;
      }
      std::vector<int> fds = parkPolls(port, parked, **server);
      pollsSent += static_cast<int>(fds.size());
      parkedSeen = std::max(parkedSeen, (*server)->stats().parked);
      mostThreads = std::max(mostThreads, testing::processThreads());
      serverThreads = std::max(serverThreads, (*server)->stats().threads);
      Gets g = plainGets(port, gets, clients);
      with.times.insert(with.times.end(), g.times.begin(), g.times.end());
      with.failed += g.failed;
      polls.answerAll();
      pollsAnswered += collect(fds);
    }
  }
  (*server)->stop();

  std::printf("## Parked answers\n\n");
  std::printf(
      "%d plain GETs per round (a new connection each, a 5-byte answer) from %d client threads, "
      "%d rounds alternating: with %d long polls parked on the same server (one shared wake, 25 s "
      "patience, answered at the round's end), and with none. Debian, loopback, one process "
      "(park_bench).\n\n",
      gets, clients, rounds, parked);
  std::printf("| | p50 ms | p99 ms | failed |\n|---|---|---|---|\n");
  std::printf("| no parked requests | %.3f | %.3f | %d |\n", quantile(none.times, 0.5), quantile(none.times, 0.99),
              none.failed);
  std::printf("| %d parked requests | %.3f | %.3f | %d |\n\n", parked, quantile(with.times, 0.5),
              quantile(with.times, 0.99), with.failed);
  std::printf(
      "While %zu requests were parked the process had %zu threads (the server's loop threads: %zu; the "
      "rest are the monitors and the bench's main thread). Polls answered at the wake: %d of %d.\n\n",
      parkedSeen, mostThreads, serverThreads, pollsAnswered, pollsSent);
  std::printf("Load average during the run: %s.\n", loadAverage().c_str());
  return 0;
}
