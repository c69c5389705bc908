// The video file route over a real socket, for bench/playback/file.sh: one server whose
// library holds one item, the file named on the command line. Prints
//   <address> <item id>
// on one line, then serves until SIGTERM or SIGINT.
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "http/server.h"
#include "media/library.h"
#include "server/server.h"
#include "support/library_index.h"
#include "web/files.h"

using namespace vimbrel;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: file_server DATA_DIR FILE\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGTERM);
  sigaddset(&quit, SIGINT);
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);

  const std::string data = argv[1];
  const std::string file = std::filesystem::absolute(argv[2]).string();
  media::Info item;
  item.Path = file;
  item.ID = media::idFor(file);
  item.Title = std::filesystem::path(file).stem().string();
  item.Folder = "media";
  item.Size = static_cast<std::int64_t>(std::filesystem::file_size(file));
  if (!testing::writeLibraryIndex(data + "/library.v2.json", {item})) {
    std::fprintf(stderr, "file_server: cannot write the library index\n");
    return 1;
  }
  server::Config cfg;
  cfg.MediaDirs = std::vector<std::string>{std::filesystem::path(file).parent_path().string()};
  auto made = server::Server::create(data, "CP1255", 0, web::Files::embedded(), cfg, {});
  if (!made) {
    std::fprintf(stderr, "file_server: %s\n", made.error().message().c_str());
    return 1;
  }
  auto l = http::Listener::bind("127.0.0.1:0");
  if (!l) {
    std::fprintf(stderr, "file_server: cannot listen\n");
    return 1;
  }
  auto s = http::HttpServer::start(std::move(*l), (*made)->handler());
  if (!s) {
    std::fprintf(stderr, "file_server: cannot serve\n");
    return 1;
  }
  std::printf("%s %s\n", (*s)->address().c_str(), item.ID.c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&quit, &sig);
  (*s)->stop();
  return 0;
}
