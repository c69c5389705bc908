// A server whose library is one film with no file behind it, for the tests of routes that
// need an item of the main library and nothing of its bytes: "Heat" (1995) under the
// media folder's "films", filed in the data folder's index as a scan would have left it,
// and a clock the test moves.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "media/info.h"
#include "media/library.h"
#include "server/server.h"
#include "support/fake_clock.h"
#include "support/library_index.h"
#include "support/make_server.h"
#include "support/temp_dir.h"

namespace vimbrel::testing {

struct OneFilmServer {
  TempDir data, media;
  FakeClock clock;
  media::Info film;
  std::unique_ptr<server::Server> server;
};

// The server (null, and the test failed, when it could not be made).
inline std::unique_ptr<OneFilmServer> oneFilmServer() {
  auto one = std::make_unique<OneFilmServer>();
  std::filesystem::create_directories(one->media / "films");
  media::Info& film = one->film;
  film.Path = one->media / "films/Heat (1995).mkv";
  film.ID = media::idFor(film.Path);
  film.Title = "Heat";
  film.Year = 1995;
  film.Container = "matroska";
  film.Duration = 10200;
  if (!writeLibraryIndex(one->data / "library.v2.json", {film})) {
    ADD_FAILURE() << "the library index could not be written";
    return nullptr;
  }
  server::ServerParts parts;
  parts.clock = &one->clock;
  server::Config cfg;
  cfg.MediaDirs = std::vector<std::string>{one->media.path()};
  one->server = makeServer(one->data.path(), cfg, std::move(parts));
  return one->server ? std::move(one) : nullptr;
}

}  // namespace vimbrel::testing
