// A real listener on 127.0.0.1 serving one handler, for tests of the engine end to end.
// It stops when it goes.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "http/server.h"

namespace vimbrel::testing {

struct LoopbackServer {
  explicit LoopbackServer(http::Handler h, http::ServerOptions o = {}) {
    auto l = http::Listener::bind("127.0.0.1:0");
    EXPECT_TRUE(l.has_value());
    auto s = http::HttpServer::start(std::move(*l), std::move(h), o);
    EXPECT_TRUE(s.has_value());
    server = std::move(*s);
  }
  ~LoopbackServer() { server->stop(); }
  const std::string& addr() const { return server->address(); }
  std::unique_ptr<http::HttpServer> server;
};

}  // namespace vimbrel::testing
