// The file route behind the request guard, for bench/shares/guest_speed.sh: one server
// whose library holds one item (the file named on the command line), listening on the
// given address (not a loopback one, so that the guard looks its callers up), with three
// guest devices held to 300, 2,000 and 20,000 kbit/s and one paired device without a
// limit. Prints
//   <address> <item id> <token 300> <token 2000> <token 20000> <token unlimited>
// on one line, then serves until SIGTERM or SIGINT.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "media/library.h"
#include "playback/one_item.h"

using namespace vimbrel;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: guest_server DATA_DIR FILE LISTEN_IP\n");
    return 2;
  }
  const sigset_t quit = bench::blockQuit();

  const std::string data = argv[1];
  const std::string file = std::filesystem::absolute(argv[2]).string();
  const std::string folder = std::filesystem::path(file).parent_path().string();
  const media::Info item = bench::fileItem(file);
  auto server = bench::serverOver(data, folder, item);
  if (!server) return 1;

  std::string tokens;
  for (int kbps : {300, 2000, 20000}) {
    // Appended piece by piece: g++ 12 at -O3 warns falsely about `" " + string`.
    tokens += ' ';
    tokens += server->devices().addDevice(
        devices::PairedDevice{.name = "guest", .guest = true, .folders = {folder}, .kbps = kbps});
  }
  tokens += ' ';
  tokens += server->devices().addDevice(devices::PairedDevice{.name = "plain"});

  return bench::serveUntilQuit(server->guard(server->handler()), item.ID + tokens, quit, argv[3]);
}
