// The server that the HTTP benchmarks measure: the program's real route table with the
// default serving options, plus two routes that exist only here.
//   GET /bench/slow   a handler that blocks for 25 s (or until its client leaves), to
//                     show that blocked handlers hold no one else up;
//   GET /bench/bytes/N  N MiB (1 to 256) of bytes made once and kept in memory, with their
//                     length, as a kept answer is served: the body handed to the writer
//                     whole, to show what a large in-memory body costs on its way out;
//   GET /bench/stats  {"connections":N,"active":M,"threads":T,"bodies":B,"refused":R}:
//                     open connections, handlers running besides this one, the
//                     threads serving them, bodies being read ahead of their handlers
//                     and connections refused for their address's bound, so that a
//                     script knows when its load is in place.
// It prints the bound address on one line and serves until SIGTERM or SIGINT.
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "http/server.h"
#include "json/json.h"
#include "server/options.h"
#include "server/server.h"

using namespace vimbrel;

namespace {

constexpr auto kSlowFor = std::chrono::seconds(25);

// Thousands of parked connections each hold a descriptor.
void raiseDescriptorLimit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
}

void answerText(http::ResponseWriter& w, std::string_view contentType, std::string_view body) {
  w.header().set("Content-Type", contentType);
  w.header().set("Cache-Control", "no-store");
  (void)w.write(body);
}

// Sleeps like a long poll does: on a condition variable that the request's stop token
// wakes, so a client that leaves frees the thread at once.
void slow(http::Request& r, http::ResponseWriter& w) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // Nothing ever notifies: the wait ends with the time or with the stop token.
  (void)cv.wait_for(lock, r.stopToken(), kSlowFor, [] { return false; });
  if (r.cancelled()) return;
  answerText(w, "text/plain; charset=utf-8", "ok");
}

// The bytes of /bench/bytes: text lines, as a JSON answer would be, made on first use.
std::shared_ptr<const std::string> keptBytes(std::size_t mib) {
  static std::mutex mu;
  static std::map<std::size_t, std::shared_ptr<const std::string>> made;
  std::lock_guard lock(mu);
  auto& kept = made[mib];
  if (!kept) {
    auto text = std::make_shared<std::string>();
    text->reserve(mib << 20);
    for (std::size_t line = 0; text->size() < (mib << 20); ++line) {
      *text += "{\"id\":\"" + std::to_string(line * 7919 % 1000003) + "\",\"title\":\"A title of some length\"},\n";
    }
    text->resize(mib << 20);
    kept = std::move(text);
  }
  return kept;
}

void bytes(http::Request& r, http::ResponseWriter& w) {
  std::size_t mib = 0;
  const std::string_view n = std::string_view(r.path()).substr(std::string_view("/bench/bytes/").size());
  std::from_chars(n.data(), n.data() + n.size(), mib);
  if (mib < 1 || mib > 256) {
    http::writeNotFound(w);
    return;
  }
  std::shared_ptr<const std::string> body = keptBytes(mib);
  w.header().set("Content-Type", "application/octet-stream");
  w.header().set("Content-Length", std::to_string(body->size()));
  (void)w.writeShared(body, *body);
}

struct Counts {
  std::uint64_t connections = 0;
  std::uint64_t active = 0;
  std::uint64_t threads = 0;
  std::uint64_t bodies = 0;
  std::uint64_t refused = 0;
};
void toJson(json::Writer& w, const Counts& c) {
  w.beginObject();
  w.field("connections", c.connections);
  w.field("active", c.active);
  w.field("threads", c.threads);
  w.field("bodies", c.bodies);
  w.field("refused", c.refused);
  w.endObject();
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  raiseDescriptorLimit();

  std::string addr = "127.0.0.1:18686";
  server::Options options(argc > 0 ? argv[0] : "bench_server");
  options.text("addr", &addr, "address to serve on (port 0 picks a free one)");
  std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  auto parsed = options.parse(args);
  if (parsed.outcome == server::Options::Outcome::help) {
    std::fputs(options.usage().c_str(), stderr);
    return 0;
  }
  if (parsed.outcome != server::Options::Outcome::ok || !parsed.rest.empty()) {
    std::fprintf(stderr, "%s\n%s", parsed.message.c_str(), options.usage().c_str());
    return 2;
  }

  // Blocked before any thread starts, so that every thread inherits the mask and the
  // signals reach only sigwait below.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);

  auto listener = http::Listener::bind(addr);
  if (!listener) {
    std::fprintf(stderr, "bench_server: %s\n", listener.error().message().c_str());
    return 1;
  }

  // The stats route runs only once the server exists; until then it reports zeros.
  auto running = std::make_shared<std::atomic<http::HttpServer*>>(nullptr);
  server::Server srv;
  http::Handler routes = srv.handler();
  http::Handler handler = [routes, running](http::Request& r, http::ResponseWriter& w) {
    if (r.path() == "/bench/slow") {
      slow(r, w);
    } else if (r.path().starts_with("/bench/bytes/")) {
      bytes(r, w);
    } else if (r.path() == "/bench/stats") {
      Counts c;
      if (http::HttpServer* s = running->load()) {
        auto st = s->stats();
        c.connections = st.connections;
        c.active = st.activeHandlers > 0 ? st.activeHandlers - 1 : 0;  // not counting this one
        c.threads = st.threads;
        c.bodies = st.bodiesArriving;
        c.refused = st.refused;
      }
      auto text = json::encode(c);
      answerText(w, "application/json", text ? *text + "\n" : "{}\n");
    } else {
      routes(r, w);
    }
  };

  auto started = http::HttpServer::start(std::move(*listener), handler, http::ServerOptions{});
  if (!started) {
    std::fprintf(stderr, "bench_server: %s\n", started.error().message().c_str());
    return 1;
  }
  running->store(started->get());
  std::printf("%s\n", (*started)->address().c_str());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&ending, &sig);
  running->store(nullptr);
  (*started)->stop();
  return 0;
}
