// Times the program from exec to its "Vimbrel is running at" line, over several runs:
//   time_to_running PROGRAM DATA_DIR RUNS [ARGS...]
// Each run starts PROGRAM -addr 127.0.0.1:<free port> -data DATA_DIR -no-browser -no-tray
// ARGS..., reads its standard error until the line appears, notes the time, stops it with
// SIGTERM and waits for it. Prints the median, minimum and maximum in milliseconds.
// An anchor that prints no such line is timed to the moment its port takes a connection:
//   time_to_running -listen PORT RUNS PROGRAM [ARGS...]
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

static int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// Whether a connection to 127.0.0.1:port is taken.
static bool accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

static void report(std::vector<double>& ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("runs %zu median %.1f ms min %.1f ms max %.1f ms\n", ms.size(), ms[ms.size() / 2], ms.front(), ms.back());
}

// The anchor's runs: from exec to a connection taken on its port.
static int listenRuns(int argc, char** argv) {
  if (argc < 5) return 2;
  const int port = std::atoi(argv[2]);
  const int runs = std::atoi(argv[3]);
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid;
    auto t0 = std::chrono::steady_clock::now();
    if (posix_spawn(&pid, argv[4], &fa, nullptr, argv + 4, environ) != 0) return 1;
    posix_spawn_file_actions_destroy(&fa);
    bool up = false;
    while (!up && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10)) {
      up = accepts(port);
      if (!up) usleep(100);
    }
    auto t1 = std::chrono::steady_clock::now();
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    if (!up) {
      std::fprintf(stderr, "run %d: port %d never took a connection\n", i, port);
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  report(ms);
  return 0;
}

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "-listen") return listenRuns(argc, argv);
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s PROGRAM DATA_DIR RUNS [ARGS...]\n", argv[0]);
    return 2;
  }
  int runs = std::atoi(argv[3]);
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0) return 1;
    std::string addr = "127.0.0.1:" + std::to_string(freePort());
    std::vector<std::string> args = {argv[1], "-addr", addr, "-data", argv[2], "-no-browser", "-no-tray"};
    for (int k = 4; k < argc; ++k) args.emplace_back(argv[k]);
    std::vector<char*> av;
    for (auto& a : args) av.push_back(a.data());
    av.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 2);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid;
    auto t0 = std::chrono::steady_clock::now();
    if (posix_spawn(&pid, av[0], &fa, nullptr, av.data(), environ) != 0) return 1;
    posix_spawn_file_actions_destroy(&fa);
    close(pipefd[1]);
    std::string seen;
    bool found = false;
    while (!found) {
      pollfd p{pipefd[0], POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) break;
      char buf[4096];
      ssize_t n = read(pipefd[0], buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<std::size_t>(n));
      found = seen.find("Vimbrel is running at") != std::string::npos;
    }
    auto t1 = std::chrono::steady_clock::now();
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    close(pipefd[0]);
    if (!found) {
      std::fprintf(stderr, "run %d: no running line; it said:\n%s\n", i, seen.c_str());
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  report(ms);
  return 0;
}
