// vimbrel-connect: the connect service as a program of its own (connect_service/service.h).
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/format.h"
#include "connect_service/clock.h"
#include "connect_service/options.h"
#include "connect_service/service.h"
#include "connect_service/sqlite_records.h"
#include "connect_service/sweeper.h"
#include "connect_service/tls_front.h"
#include "http/server.h"

namespace cs = vimbrel::connect_service;
namespace http = vimbrel::http;

namespace {

// Messages go to stderr, which leaves stdout to the help text.
void say(const std::string& line) { std::fprintf(stderr, "connect service: %s\n", line.c_str()); }

}  // namespace

// What each flag means, for -h.
constexpr const char* kHelp =
    "  -data DIR            the folder of connect.db (made when missing)\n"
    "  -addr HOST:PORT      plain HTTP (127.0.0.1:8690)\n"
    "  -tls-addr HOST:PORT  HTTPS, with -cert FILE and -key FILE (PEM)\n"
    "  -window S            how far a time stamp may be from this clock (300)\n"
    "  -life S              how long a record lives without being registered again (2592000)\n"
    "  -limit-register N    registers and forgets a minute for each caller (30)\n"
    "  -limit-lookup N      records and finds a minute for each caller (120)\n"
    "  -limit-report N      problem reports an hour for each caller (10)\n";

// Returns 0 after help or a stop by signal, 1 when the store or a listener cannot be opened, and 2
// for a command line that is refused. The order of the locals matters: they are destroyed in
// reverse, so the servers go before the handler, the service and the store they work on.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Help is recognised only as the sole argument; beside other flags, "-h" reaches parseOptions,
  // which refuses it as unknown.
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "-help" || args[0] == "--help")) {
    // A string_view need not end in a null byte, so its length is passed along.
    std::printf("%.*s\n%s", static_cast<int>(cs::kUsage.size()), cs::kUsage.data(), kHelp);
    return 0;
  }
  vimbrel::Result<cs::Options> options = cs::parseOptions(args);
  if (!options) {
    say(options.error().message());
    std::fprintf(stderr, "%.*s\n", static_cast<int>(cs::kUsage.size()), cs::kUsage.data());
    return 2;
  }

  // SIGTERM and SIGINT end the service: they are waited for by sigwait below, so every
  // thread started from here on has them blocked.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Writing to a connection the peer has closed would otherwise end the whole process; with the
  // signal ignored, the write just fails.
  signal(SIGPIPE, SIG_IGN);

  auto store = cs::SqliteRecords::open(options->dataDir);
  if (!store) {
    say(store.error().message());
    return 1;
  }
  cs::SystemClock clock;
  cs::ServiceOptions serviceOptions{.window = options->window, .life = options->life};
  // Only the counts come from the command line; anything else in the limits keeps its default.
  serviceOptions.limits.change.count = options->limitRegister;
  serviceOptions.limits.lookup.count = options->limitLookup;
  serviceOptions.limits.report.count = options->limitReport;
  cs::Service service(**store, clock, serviceOptions);
  // Declared after the service it is given, so that it is destroyed first.
  cs::Sweeper sweeper(service, std::chrono::hours(1));
  const http::Handler handler = service.handler();

  // Binding is a step apart from starting, so an address that cannot be used is reported by name
  // before any server runs.
  auto listener = http::Listener::bind(options->addr);
  if (!listener) {
    say(vimbrel::strf("%s cannot be listened on: %v", options->addr, listener.error()));
    return 1;
  }
  http::ServerOptions plain;
  plain.headerLimit = 16 * 1024;
  plain.headerTimeout = std::chrono::seconds(10);
  plain.bodyTimeout = std::chrono::seconds(10);
  plain.idleTimeout = std::chrono::seconds(60);
  auto server = http::HttpServer::start(std::move(*listener), handler, plain);
  if (!server) {
    say(vimbrel::strf("the plain listener does not start: %v", server.error()));
    return 1;
  }
  std::unique_ptr<cs::TlsFront> tls;
  if (!options->tlsAddr.empty()) {
    cs::TlsOptions tlsOptions;
    tlsOptions.bodyLimit = cs::kBodyLimit;
    tlsOptions.pathLimits = {{"/v1/report", cs::kReportLimit}};
    // Both fronts get the same handler, so HTTP and HTTPS callers reach one service and one store.
    auto front = cs::TlsFront::start(options->tlsAddr, options->certFile, options->keyFile, handler, tlsOptions);
    if (!front) {
      // The plain server is already running here, so this way out has to stop it as well.
      say(front.error().message());
      (*server)->stop();
      return 1;
    }
    tls = std::move(*front);
  }
  say("listening on http://" + (*server)->address());
  if (tls) say("listening on https://" + tls->address());

  int received = 0;
  // The main thread rests here while other threads serve. A stop signal that came during start-up
  // has stayed pending, as it was blocked, and makes this return at once.
  sigwait(&stopSignals, &received);
  say(received == SIGTERM ? "stopping (SIGTERM)" : "stopping (SIGINT)");
  if (tls) tls->stop();
  (*server)->stop();
  return 0;
}
