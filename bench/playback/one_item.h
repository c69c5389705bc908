// What the playback benchmarks share: a clip probed into a library record, a server whose
// library is that one item, and serving it on a loopback port until told to quit.
#pragma once

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "http/server.h"
#include "media/library.h"
#include "media/probe.h"
#include "server/server.h"
#include "support/library_index.h"
#include "web/files.h"

namespace vimbrel::bench {

// The clip as a scan records it, titled "clip"; the program ends when it cannot be probed.
inline media::Info itemOf(const std::string& path) {
  auto probed = media::Probe(path);
  if (!probed) {
    std::fprintf(stderr, "%s\n", probed.error().message().c_str());
    std::exit(1);
  }
  media::Info info = *probed;
  info.Path = path;
  info.ID = media::idFor(path);
  info.Title = "clip";
  info.Folder = "media";
  info.Size = static_cast<std::int64_t>(std::filesystem::file_size(path));
  return info;
}

// A file as a scan records it without probing it: its path, ID, size and stem as title.
inline media::Info fileItem(const std::string& path) {
  media::Info item;
  item.Path = path;
  item.ID = media::idFor(path);
  item.Title = std::filesystem::path(path).stem().string();
  item.Folder = "media";
  item.Size = static_cast<std::int64_t>(std::filesystem::file_size(path));
  return item;
}

// A server over a data folder whose index lists the one item.
inline std::unique_ptr<server::Server> serverOver(const std::string& dataDir, const std::string& mediaDir,
                                                  const media::Info& item) {
  std::filesystem::create_directories(dataDir);
  if (!testing::writeLibraryIndex(dataDir + "/library.v2.json", {item})) return nullptr;
  server::Config cfg;
  cfg.MediaDirs = std::vector<std::string>{mediaDir};
  auto made = server::Server::create(dataDir, "CP1255", 0, web::Files::embedded(), cfg, {});
  if (!made) {
    std::fprintf(stderr, "server: %s\n", made.error().message().c_str());
    return nullptr;
  }
  return std::move(*made);
}

// Blocks SIGTERM and SIGINT (for serveUntilQuit to wait for) and ignores SIGPIPE; first
// in main, so that every thread started later inherits the mask.
inline sigset_t blockQuit() {
  signal(SIGPIPE, SIG_IGN);
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGTERM);
  sigaddset(&quit, SIGINT);
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);
  return quit;
}

// Serves the handler on a port of `host` (a loopback one by default), prints
// "<address> <what>" (the item id, and what else a script needs) on one line and returns 0
// at SIGTERM or SIGINT; 1 when it cannot serve.
inline int serveUntilQuit(http::Handler handler, const std::string& what, const sigset_t& quit,
                          const std::string& host = "127.0.0.1") {
  auto l = http::Listener::bind(host + ":0");
  if (!l) {
    std::fprintf(stderr, "server: cannot listen\n");
    return 1;
  }
  auto s = http::HttpServer::start(std::move(*l), std::move(handler));
  if (!s) {
    std::fprintf(stderr, "server: cannot serve\n");
    return 1;
  }
  std::printf("%s %s\n", (*s)->address().c_str(), what.c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&quit, &sig);
  (*s)->stop();
  return 0;
}

}  // namespace vimbrel::bench
