// The subtitle route over a real socket, for bench/subtitles/run.sh: one server whose
// library holds one video file, probed for its subtitle tracks. Prints
//   <address> <item id>
// on one line, then serves until SIGTERM or SIGINT.
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "http/server.h"
#include "playback/one_item.h"

using namespace vimbrel;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: subs_server DATA_DIR FILE\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGTERM);
  sigaddset(&quit, SIGINT);
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);

  const std::string file = std::filesystem::absolute(argv[2]).string();
  const media::Info item = bench::itemOf(file);
  auto server = bench::serverOver(argv[1], std::filesystem::path(file).parent_path().string(), item);
  if (!server) return 1;
  auto l = http::Listener::bind("127.0.0.1:0");
  if (!l) {
    std::fprintf(stderr, "subs_server: cannot listen\n");
    return 1;
  }
  auto s = http::HttpServer::start(std::move(*l), server->handler());
  if (!s) {
    std::fprintf(stderr, "subs_server: cannot serve\n");
    return 1;
  }
  std::printf("%s %s\n", (*s)->address().c_str(), item.ID.c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&quit, &sig);
  (*s)->stop();
  return 0;
}
