// The program's life: run modes, self-install, the command line, the listener, the
// data-folder lock, configuration and log, the server object, the background tasks, the
// tray, and the ways of quitting.
#include "app/startup.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/hooks.h"
#include "app/platform.h"
#include "app/probe.h"
#include "app/selfinstall.h"
#include "datalock/datalock.h"
#include "http/ip.h"
#include "http/server.h"
#include "log/log.h"
#include "server/settings/config.h"
#include "server/options.h"
#include "server/seams/quit_sequence.h"
#include "server/server.h"
#include "stream/encoder.h"
#include "stream/features.h"
#include "tray/tray.h"

namespace vimbrel::app {

namespace {

using namespace std::chrono_literals;

// Many idle connections each hold a descriptor: allow as many as the system lets us.
void raiseDescriptorLimit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
}

}  // namespace

std::vector<std::string> splitMedia(std::string_view text) {
  std::vector<std::string> out;
  while (true) {
    std::size_t semi = text.find(';');
    std::string_view piece = text.substr(0, semi);
    while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.front()))) piece.remove_prefix(1);
    while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.back()))) piece.remove_suffix(1);
    if (!piece.empty()) out.emplace_back(piece);
    if (semi == std::string_view::npos) break;
    text.remove_prefix(semi + 1);
  }
  return out;
}

namespace {

// Parses the command line; the exit code when it ends the run here (usage shown: 0 for
// -h, 2 for bad options).
std::optional<int> parseOrExit(server::Options& options, const std::vector<std::string>& args) {
  auto parsed = options.parse(args);
  if (parsed.outcome == server::Options::Outcome::help) {
    std::fputs(options.usage().c_str(), stderr);
    return 0;
  }
  if (parsed.outcome == server::Options::Outcome::bad) {
    std::fprintf(stderr, "%s\n%s", parsed.message.c_str(), options.usage().c_str());
    return 2;
  }
  return std::nullopt;
}

// The -watch-update run mode: its own options, the watcher only with -data and -want.
int watchUpdateMode(const std::vector<std::string>& args) {
  bool ignored = false;
  std::string addr = "127.0.0.1:8686", data, want;
  long long pid = 0;
  server::Options options("watch-update");
  options.toggle("watch-update", &ignored, "");
  options.text("addr", &addr, "");
  options.text("data", &data, "");
  options.text("want", &want, "");
  options.integer("pid", &pid, "");
  if (auto ended = parseOrExit(options, args)) return *ended;
  if (!data.empty() && !want.empty()) hooks::watchUpdate(addr, data, want, pid);
  return 0;
}

// Binds the listening address; while a predecessor that is restarting may still hold
// it (VIMBREL_STARTING_AGAIN set), tries again every 250 ms, 41 attempts in all.
Result<http::Listener> bindWithRetry(const std::string& addr) {
  const char* again = std::getenv("VIMBREL_STARTING_AGAIN");
  bool retry = again != nullptr && *again != '\0';
  auto listener = http::Listener::bind(addr);
  for (int i = 0; !listener && retry && i < 40; ++i) {
    std::this_thread::sleep_for(250ms);
    listener = http::Listener::bind(addr);
  }
  return listener;
}

// The quit sequences run once, whichever asks first; then the process ends with 0.
std::atomic<bool> quitting{false};

[[noreturn]] void endProcess(server::Server& s) {
  hooks::releasePortMappings(s, 3s);
  hooks::cleanExit(s.dataDir());
  hooks::quitForGood(s.dataDir());
  // Other threads are still running: end without running destructors under them.
  std::_Exit(0);
}

void trayQuit(server::Server& s) {
  if (quitting.exchange(true)) return;
  log::line("quit from the tray icon");
  hooks::flushWatched(s);
  endProcess(s);
}

// After POST /api/quit has answered, or on SIGTERM/SIGINT.
void apiQuit(server::Server& s) {
  if (quitting.exchange(true)) return;
  hooks::flushWatched(s);
  std::this_thread::sleep_for(300ms);
  // The tray icon goes before the process quits or restarts, so none is left behind
  // (the tray's own quit removes it before it calls trayQuit).
  tray::Remove();
  endProcess(s);
}

// The quit sequence of POST /api/quit, over the server once it is made.
class ApiQuit final : public server::QuitSequence {
 public:
  explicit ApiQuit(server::Server*& srv) : srv_(srv) {}
  void quit() override { apiQuit(*srv_); }

 private:
  server::Server*& srv_;
};

// SIGTERM and SIGINT run the quit sequence (a service manager stopping us, or Ctrl-C).
// They are blocked in every thread and taken here.
void startSignalThread(server::Server& s) {
  std::thread([&s] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    int sig = 0;
    if (sigwait(&set, &sig) != 0) return;
    log::logf("quit on %s", sig == SIGTERM ? "SIGTERM" : "SIGINT");
    apiQuit(s);
  }).detach();
}

void blockQuitSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// The refresh at once, then every 300 s; a tick that falls due during a refresh is kept
// (one at most), further ones are dropped.
void refreshLoop(server::Server& s) {
  auto next = std::chrono::steady_clock::now() + 300s;
  while (true) {
    hooks::refresh(s);
    auto now = std::chrono::steady_clock::now();
    if (now < next) {
      std::this_thread::sleep_until(next);
      next += 300s;
    } else {
      while (next <= now) next += 300s;
    }
  }
}

// The main run's command line.
struct Command {
  std::string media, addr = "127.0.0.1:8686", data, subcp = "CP1255";
  bool noBrowser = false, noTray = false;
  std::string local;  // the address this computer's own browser opens
};

// Parses the main run's command line; the exit code when it ends the run here.
std::optional<int> parseCommand(Command& c, const char* program, const std::vector<std::string>& args) {
  server::Options options(program);
  options.text("media", &c.media, "media folders, separated by ';' (optional: folders are normally chosen in the app)");
  options.text("addr", &c.addr, "address for this computer's own browser (network access is a setting in the app)");
  options.text("data", &c.data, "data folder (default: user config dir/Vimbrel)");
  options.text("subcp", &c.subcp, "charset assumed for subtitle files that are not UTF-8");
  options.toggle("no-browser", &c.noBrowser, "do not open the browser on start");
  options.toggle("no-tray", &c.noTray, "no icon next to the clock (for a copy run to try things)");
  if (auto ended = parseOrExit(options, args)) return ended;
  c.local = "http://" + (c.addr.starts_with(":") ? "127.0.0.1" + c.addr : c.addr);
  return std::nullopt;
}

// The address could not be bound: another copy serving it takes over (the user sees it
// in the browser), else the run ends with the error.
int handOver(const Command& c, const Error& bindError) {
  if (probe(c.local)) {
    if (!c.noBrowser) openBrowser(c.local);
    return 0;
  }
  log::line(bindError.message());
  return 1;
}

// The data folder, when the command line named none: Vimbrel in the user's config folder.
std::optional<int> chooseDataFolder(Command& c) {
  if (!c.data.empty()) return std::nullopt;
  auto dir = userConfigDir();
  if (!dir) {
    log::line(dir.error().message());
    return 1;
  }
  c.data = (std::filesystem::path(*dir) / "Vimbrel").string();
  return std::nullopt;
}

// The data folder's lock, kept for the life of the process; a copy already running on the
// folder takes over.
std::optional<int> lockDataFolder(const Command& c, http::Listener& listener) {
  auto lock = datalock::Acquire(c.data, 5s);
  if (!lock && lock.error().is(datalock::ErrHeld)) {
    listener.close();
    log::line("Vimbrel is already running on this data folder");
    if (probe(c.local) && !c.noBrowser) openBrowser(c.local);
    return 0;
  }
  if (!lock) {
    // Without the lock a second copy could use the same folder, and two writers of the
    // same state files lose each other's changes: no start.
    log::logf("data folder lock: %v; Vimbrel does not start without it", lock.error());
    return 1;
  }
  lock->keepForever();
  return std::nullopt;
}

// The data folder made ready (checked, migrated, made, its log opened) and the
// configuration read from it, with the media folders it names checked.
std::optional<int> prepareData(const Command& c, server::Config& cfg) {
  const std::string& data = c.data;
  hooks::bootCheck(data);
  if (auto migrated = hooks::migrateData(data); !migrated) {
    log::logLinef(data, "data: %v", migrated.error());
    return 1;
  }
  cfg = server::loadConfig((std::filesystem::path(data) / "config.json").string());
  if (!c.media.empty()) cfg.MediaDirs = splitMedia(c.media);

  std::error_code ec;
  std::filesystem::create_directories(data, ec);
  if (ec || !std::filesystem::is_directory(data, ec)) {
    log::logf("mkdir %s: %s", data, ec ? ec.message() : std::string("not a directory"));
    return 1;
  }
  ::chmod(data.c_str(), 0700);
  if (auto migrated = hooks::migrateData(data); !migrated) {
    log::logLinef(data, "data: %v", migrated.error());
    return 1;
  }
  log::openLogFile(data);

  std::vector<std::string> folders = cfg.mediaDirs();
  folders.insert(folders.end(), cfg.PrivateDirs.begin(), cfg.PrivateDirs.end());
  if (auto checked = server::checkMediaDirs(folders, data); !checked) {
    log::line(checked.error().message());
    return 1;
  }
  return std::nullopt;
}

// The server, into `srv`; it lives until the process ends (quits end the process without
// unwinding).
std::optional<int> createServer(const Command& c, const server::Config& cfg, int port, ApiQuit& quit,
                                server::Server*& srv) {
  server::Server::Parts parts;
  parts.quit = &quit;
  auto built = server::Server::create(c.data, c.subcp, port, web::Files::embedded(), cfg, parts);
  if (!built) {
    log::line(built.error().message());
    return 1;
  }
  srv = built->release();
  return std::nullopt;
}

// The background tasks and the tray, each on a thread of its own for the life of the
// process.
void startBackground(server::Server& s, const Command& c) {
  hooks::watchFolders(s);
  std::thread([&s] { hooks::runBackups(s); }).detach();
  std::thread([&s] { hooks::runUpdates(s); }).detach();
  std::thread([&s] { hooks::runCertifications(s); }).detach();
  std::thread([&s] { refreshLoop(s); }).detach();
  std::thread([&s] {
    // Once the tools are there: the encoder choice and the tool's features, so that the
    // first stream does not wait for them.
    s.refresher().toolsReady().wait();
    log::logf("video encoder: %s", s.encoder().name());
    s.ffmpegFeatures().get();
  }).detach();

  if (!c.noTray) {
    std::thread([&s, local = c.local] {
      tray::Run("Vimbrel", tray::Callbacks{
                               .open = [local] { openBrowser(local); },
                               .check = [&s] { hooks::checkForUpdates(s); },
                               .quit = [&s] { trayQuit(s); },
                           });
    }).detach();
  }
  std::thread([&s] { hooks::confirmUpdate(s); }).detach();
}

// Serves the listener until serving fails; never returns otherwise.
int serve(server::Server& s, http::Listener listener) {
  // The loopback listener needs no guard. An -addr that the network can reach (":8686",
  // "0.0.0.0:8686", a home address) gets the guard in front, as the home-network
  // listeners have it: callers from the computer itself still pass unchecked.
  const auto bound = http::parseIP(http::hostOnly(listener.address()));
  http::Handler handler = bound && http::isLoopback(*bound) ? s.handler() : s.guard(s.handler());
  auto serving = http::HttpServer::start(std::move(listener), std::move(handler), http::ServerOptions{});
  if (!serving) {
    log::line(serving.error().message());
    return 1;
  }
  auto ended = (*serving)->wait();
  if (!ended) log::line(ended.error().message());
  std::_Exit(1);  // serving ends only with an error
}

}  // namespace

int run(int argc, char** argv) {
  // A client that hangs up mid-answer must cost an error value, not the process.
  signal(SIGPIPE, SIG_IGN);
  raiseDescriptorLimit();
  std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);

  // Run modes: only the exact first argument counts.
  if (!args.empty() && args[0] == "-forget-gone") return hooks::forgetGone(args);
  if (!args.empty() && args[0] == "-watch-update") return watchUpdateMode(args);

  if (selfInstall()) return 0;

  Command c;
  if (auto ended = parseCommand(c, argc > 0 ? argv[0] : "vimbrel", args)) return *ended;
  auto listener = bindWithRetry(c.addr);
  if (!listener) return handOver(c, listener.error());
  if (auto ended = chooseDataFolder(c)) return *ended;
  server::setAddr(c.addr);
  if (auto ended = lockDataFolder(c, *listener)) return *ended;
  server::Config cfg;
  if (auto ended = prepareData(c, cfg)) return *ended;
  int port = listener->port();
  if (port <= 0) {
    log::logf("address %s: no port", c.addr);
    return 1;
  }
  hooks::setToolsFolder((std::filesystem::path(c.data) / "tools").string());

  // From here on threads start: they all keep SIGTERM and SIGINT for the signal thread.
  // The server's pointer and the quit sequence over it stay in this frame, which lasts
  // until the process ends.
  blockQuitSignals();
  server::Server* srv = nullptr;
  ApiQuit quit(srv);
  if (auto ended = createServer(c, cfg, port, quit, srv)) return *ended;
  server::Server& s = *srv;
  startSignalThread(s);
  startBackground(s, c);

  log::logf("Vimbrel is running at %s", c.local);
  if (!c.noBrowser) openBrowser(c.local);
  return serve(s, std::move(*listener));
}

}  // namespace vimbrel::app
