// The program's entry: reads the command line, binds the loopback address and serves
// the route table there.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "http/server.h"
#include "log/log.h"
#include "server/options.h"
#include "server/server.h"

using namespace vimbrel;

namespace {

// Many idle connections each hold a descriptor: allow as many as the system lets us.
void raiseDescriptorLimit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A client that hangs up mid-answer must cost an error value, not the process.
  signal(SIGPIPE, SIG_IGN);
  raiseDescriptorLimit();

  std::string media, addr = "127.0.0.1:8686", data, subcp = "CP1255";
  bool noBrowser = false, noTray = false;
  server::Options options(argc > 0 ? argv[0] : "vimbrel");
  options.text("media", &media, "media folders, separated by ';' (optional: folders are normally chosen in the app)");
  options.text("addr", &addr, "address for this computer's own browser (network access is a setting in the app)");
  options.text("data", &data, "data folder (default: user config dir/Vimbrel)");
  options.text("subcp", &subcp, "charset assumed for subtitle files that are not UTF-8");
  options.toggle("no-browser", &noBrowser, "do not open the browser on start");
  options.toggle("no-tray", &noTray, "no icon next to the clock (for a copy run to try things)");
  std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  auto parsed = options.parse(args);
  if (parsed.outcome == server::Options::Outcome::help) {
    std::fputs(options.usage().c_str(), stderr);
    return 0;
  }
  if (parsed.outcome == server::Options::Outcome::bad) {
    std::fprintf(stderr, "%s\n%s", parsed.message.c_str(), options.usage().c_str());
    return 2;
  }

  auto listener = http::Listener::bind(addr);
  if (!listener) {
    log::line(listener.error().message());
    return 1;
  }
  std::string local = "http://" + (addr.starts_with(":") ? "127.0.0.1" + addr : addr);

  server::Server srv;
  http::ServerOptions serving;  // 10 s header, 120 s idle, 64 KiB header limit
  auto running = http::HttpServer::start(std::move(*listener), srv.Handler(), serving);
  if (!running) {
    log::line(running.error().message());
    return 1;
  }
  log::logf("Vimbrel is running at %s", local);
  auto ended = (*running)->wait();
  if (!ended) {
    log::line(ended.error().message());
    return 1;
  }
  return 0;
}
