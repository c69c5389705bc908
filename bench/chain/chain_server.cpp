// What the front costs: one process serves the same route table twice, on two ports of
// one address: bare (the route multiplexer alone) and through the whole front (request
// guard, compression, shield, age limits). It pairs one device and prints
//   <bare address> <front address> <device token>
// on one line, then serves until SIGTERM or SIGINT. Run it at an address that is not a
// loopback one (a namespace's own address), or the guard lets the caller through
// without looking its token up.
#include <signal.h>

#include <cstdio>
#include <string>

#include "devices/device.h"
#include "http/server.h"
#include "server/server.h"

using namespace vimbrel;

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  const std::string host = argc > 1 ? argv[1] : "127.0.0.1";
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGTERM);
  sigaddset(&quit, SIGINT);
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);

  // A caller that sends a token is looked up whatever the "pairing" setting says.
  server::Server s;
  const std::string token = s.devices().addDevice(devices::PairedDevice{.name = "Bench"});

  auto bareL = http::Listener::bind(host + ":0");
  auto frontL = http::Listener::bind(host + ":0");
  if (!bareL || !frontL) {
    std::fprintf(stderr, "chain_server: cannot listen on %s\n", host.c_str());
    return 1;
  }
  auto bare = http::HttpServer::start(std::move(*bareL), s.routes());
  auto front = http::HttpServer::start(std::move(*frontL), s.guard(s.handler()));
  if (!bare || !front) {
    std::fprintf(stderr, "chain_server: cannot serve\n");
    return 1;
  }
  std::printf("%s %s %s\n", (*bare)->address().c_str(), (*front)->address().c_str(), token.c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&quit, &sig);
  (*bare)->stop();
  (*front)->stop();
  return 0;
}
