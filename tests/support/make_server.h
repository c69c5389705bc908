// The server as the server tests make one: over a data folder of the test's, with the
// built-in pages and CP1255 as the code page of subtitles that are not UTF-8.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "server/server.h"
#include "web/files.h"

namespace vimbrel::testing {

// The server, or nothing (and a failure of the test, with the reason) when it cannot be
// made. `port` is the port it is told it listens on.
inline std::unique_ptr<server::Server> makeServer(const std::string& dataDir, const server::Config& cfg = {},
                                                  server::ServerParts parts = {}, int port = 8686) {
  auto made = server::Server::create(dataDir, "CP1255", port, web::Files::embedded(), cfg, std::move(parts));
  if (!made) {
    ADD_FAILURE() << "the server could not be made: " << made.error().message();
    return nullptr;
  }
  return std::move(*made);
}

}  // namespace vimbrel::testing
