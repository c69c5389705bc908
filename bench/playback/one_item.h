// What the playback benchmarks share: a clip probed into a library record, and a server
// whose library is that one item.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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

}  // namespace vimbrel::bench
