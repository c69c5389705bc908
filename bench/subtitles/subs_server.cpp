// The subtitle route over a real socket, for bench/subtitles/run.sh: one server whose
// library holds one video file, probed for its subtitle tracks. Prints
//   <address> <item id>
// on one line, then serves until SIGTERM or SIGINT.
#include <cstdio>
#include <filesystem>
#include <string>

#include "playback/one_item.h"

using namespace vimbrel;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: subs_server DATA_DIR FILE\n");
    return 2;
  }
  const sigset_t quit = bench::blockQuit();
  const std::string file = std::filesystem::absolute(argv[2]).string();
  const media::Info item = bench::itemOf(file);
  auto server = bench::serverOver(argv[1], std::filesystem::path(file).parent_path().string(), item);
  if (!server) return 1;
  return bench::serveUntilQuit(server->handler(), item.ID, quit);
}
