// The video file route over a real socket, for bench/playback/file.sh: one server whose
// library holds one item, the file named on the command line. Prints
//   <address> <item id>
// on one line, then serves until SIGTERM or SIGINT.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "media/library.h"
#include "playback/one_item.h"

using namespace vimbrel;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: file_server DATA_DIR FILE\n");
    return 2;
  }
  const sigset_t quit = bench::blockQuit();

  const std::string data = argv[1];
  const std::string file = std::filesystem::absolute(argv[2]).string();
  const media::Info item = bench::fileItem(file);
  auto server = bench::serverOver(data, std::filesystem::path(file).parent_path().string(), item);
  if (!server) return 1;
  return bench::serveUntilQuit(server->handler(), item.ID, quit);
}
