// What checking a linked phone costs a request: HEAD of a film's file through the whole
// front (guard, router, item wrapper, the file's answer), in-process, for
//   unsigned      a main-library film, no credentials (the anchor);
//   bare key      a private film, the key of a phone that has never signed;
//   signed        a private film, a signed request with a fresh nonce (the used-nonce
//                 table holding what the rounds before left, under 50,000);
//   near limit    the same with 45,000 live nonces in the table;
//   full, live    the table full of 50,000 live nonces: refused after a sweep that finds
//                 nothing to drop (every signed request pays that sweep while it is full).
// The first signed request after a full table's nonces ran out pays one sweep of 50,000
// expired entries; that is timed alone. The signatures are made before the timed loops.
// Rounds interleave the kinds so that the machine's load falls on all alike; each figure
// is the median over the rounds of the mean per request, with its ratio to the anchor.
//   private_bench WORKDIR ROUNDS REQUESTS
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/measure.h"
#include "http/path.h"
#include "http/server.h"
#include "server/server.h"
#include "support/library_index.h"
#include "support/phone_signer.h"
#include "web/files.h"

using namespace vimbrel;
namespace fs = std::filesystem;
using bench::Clock;

namespace {

constexpr const char* kPhone = "192.168.1.20:50000";
const std::string kToken(48, 'a');

// The server's clock, moved by the benchmark.
class BenchClock final : public server::Clock {
 public:
  std::int64_t unixMillis() const override { return seconds.load() * 1000; }
  std::chrono::steady_clock::time_point steady() const override {
    return std::chrono::steady_clock::time_point(std::chrono::seconds(seconds.load()));
  }
  std::atomic<std::int64_t> seconds{1'800'000'000};
};

media::Info itemAt(const std::string& path) {
  std::ofstream(path) << std::string(4096, 'v');
  media::Info item;
  item.Path = path;
  item.ID = media::idFor(path);
  item.Title = fs::path(path).stem().string();
  item.Container = "matroska";
  item.Size = 4096;
  return item;
}

struct Request {
  std::string method, target;
  std::vector<std::pair<std::string, std::string>> headers;
};

int serve(const http::Handler& front, const Request& q) {
  http::Request::Parts parts;
  parts.method = q.method;
  parts.target = q.target;
  auto t = http::parseTarget(q.target);
  parts.path = t->path;
  parts.rawQuery = t->rawQuery;
  parts.headers.add("Host", "127.0.0.1:8686");
  if (q.method != "GET" && q.method != "HEAD") parts.headers.add("Content-Type", "application/json");
  for (const auto& [k, v] : q.headers) parts.headers.add(k, v);
  parts.remoteAddr = kPhone;
  http::Request r(std::move(parts), std::make_shared<http::TextBody>(""), std::stop_token());
  bench::DiscardWriter w;
  front(r, w);
  return w.status() == 0 ? 200 : w.status();
}

std::string nonceOf(std::uint64_t n) {
  const std::string d = std::to_string(n);
  return std::string(20 - d.size(), '0') + d;
}

// One server over a main film and a private film, with a linked phone.
struct Site {
  BenchClock clock;
  media::Info film, privateFilm;
  std::unique_ptr<server::Server> server;
  http::Handler front;
  testing::PhoneSigner phone;
  std::uint64_t nonces = 0;

  Site(const std::string& work, const std::string& name) {
    const std::string data = work + "/" + name + "/data", films = work + "/" + name + "/films",
                      secret = work + "/" + name + "/secret";
    for (const auto& d : {data, films, secret}) fs::create_directories(d);
    film = itemAt(films + "/Heat.mkv");
    privateFilm = itemAt(secret + "/Holiday.mkv");
    testing::writeLibraryIndex(data + "/library.v2.json", {film});
    testing::writeLibraryIndex(data + "/private.v1.json", {privateFilm});
    server::Config cfg;
    cfg.MediaDirs = std::vector<std::string>{films};
    cfg.PrivateDirs = {secret};
    server::ServerParts parts;
    parts.clock = &clock;
    auto made = server::Server::create(data, "CP1255", 8686, web::Files::embedded(), cfg, std::move(parts));
    if (!made) {
      std::fprintf(stderr, "server: %s\n", made.error().message().c_str());
      std::exit(1);
    }
    server = std::move(*made);
    front = server->handler();
    phone.key = link();
  }

  // A phone key, by the code the settings page shows.
  std::string link() {
    json::Writer w;
    server->privatePhones().writeStatus(w);
    const std::string status = w.text();
    const std::string code = status.substr(status.find("\"code\":\"") + 8, 6);
    http::Request::Parts parts;
    parts.method = "POST";
    parts.target = parts.path = "/api/private/link";
    parts.headers.add("Host", "127.0.0.1:8686");
    parts.headers.add("Content-Type", "application/json");
    parts.remoteAddr = kPhone;
    http::Request r(std::move(parts), std::make_shared<http::TextBody>("{\"code\":\"" + code + "\"}"),
                    std::stop_token());
    struct Keep final : http::ResponseWriter {
      http::Headers h;
      std::string body;
      int status_ = 0;
      http::Headers& header() override { return h; }
      void writeHeader(int s) override { status_ = status_ ? status_ : s; }
      Result<void> write(std::string_view b) override {
        body += b;
        return {};
      }
      Result<void> flush() override { return {}; }
      int status() const override { return status_; }
    } w2;
    front(r, w2);
    const std::size_t at = w2.body.find("\"key\":\"");
    if (at == std::string::npos) {
      std::fprintf(stderr, "link refused: %s\n", w2.body.c_str());
      std::exit(1);
    }
    return w2.body.substr(at + 7, 64);
  }

  std::string fileOf(const media::Info& item) const { return "/api/media/" + item.ID + "/file"; }
  Request unsignedHead() const { return {"HEAD", fileOf(film), {}}; }
  Request bareKey(const std::string& key) const { return {"HEAD", fileOf(privateFilm), {{"X-Vimbrel-Private", key}}}; }
  Request signedHead() {
    const std::string target = fileOf(privateFilm);
    return {"HEAD",
            target,
            {{"X-Vimbrel-Private-Sig", phone.header("HEAD", target, clock.seconds.load(), nonceOf(++nonces))},
             {"X-Vimbrel-Device", kToken}}};
  }
  // Signed requests made now, sent before any is timed.
  std::vector<Request> signedBatch(int n) {
    std::vector<Request> out;
    for (int i = 0; i < n; ++i) out.push_back(signedHead());
    return out;
  }
  void fill(int n) {
    for (const Request& q : signedBatch(n)) {
      if (serve(front, q) != 200) {
        std::fprintf(stderr, "a signed request was refused while filling\n");
        std::exit(1);
      }
    }
  }
};

// Mean nanoseconds per request over the batch; every answer must have the status.
double timed(const http::Handler& front, const std::vector<Request>& batch, int status) {
  const auto t0 = Clock::now();
  for (const Request& q : batch) {
    if (serve(front, q) != status) {
      std::fprintf(stderr, "%s %s: not %d\n", q.method.c_str(), q.target.c_str(), status);
      std::exit(1);
    }
  }
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / static_cast<double>(batch.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: private_bench WORKDIR ROUNDS REQUESTS\n");
    return 2;
  }
  const std::string work = argv[1];
  const int rounds = std::atoi(argv[2]);
  const int requests = std::atoi(argv[3]);

  Site plain(work, "plain");  // the anchor, the bare key and the signed requests
  Site near(work, "near");    // 45,000 live nonces
  Site full(work, "full");    // 50,000 live nonces
  Site bare(work, "bare");    // a phone that never signs
  const std::string bareKey = bare.phone.key;
  near.fill(45000);
  full.fill(50000);
  const int nearPerRound = std::min(requests, 4900 / std::max(rounds, 1));

  const std::string loadBefore = bench::loadAverage();
  std::vector<double> anchor, keyed, signedFresh, nearLimit, fullLive;
  for (int round = 0; round < rounds; ++round) {
    std::vector<Request> anchors(static_cast<std::size_t>(requests), plain.unsignedHead());
    std::vector<Request> keys(static_cast<std::size_t>(requests), bare.bareKey(bareKey));
    auto fresh = plain.signedBatch(requests);
    auto nearBatch = near.signedBatch(nearPerRound);
    auto fullBatch = full.signedBatch(requests);
    anchor.push_back(timed(plain.front, anchors, 200));
    keyed.push_back(timed(bare.front, keys, 200));
    signedFresh.push_back(timed(plain.front, fresh, 200));
    nearLimit.push_back(timed(near.front, nearBatch, 200));
    fullLive.push_back(timed(full.front, fullBatch, 404));
  }
  // The full table's nonces run out; the next signed request sweeps all 50,000.
  full.clock.seconds += 601;
  const std::vector<Request> first = full.signedBatch(1);
  const double sweep = timed(full.front, first, 200);
  const std::string loadAfter = bench::loadAverage();

  const double a = bench::quantile(anchor, 0.5);
  auto row = [&](const char* what, const std::vector<double>& v) {
    const double m = bench::quantile(v, 0.5);
    std::printf("| %s | %.1f | %.2f |\n", what, m / 1000, m / a);
  };
  std::printf("\n## Linked phones: the cost of a signed request\n\n");
  std::printf(
      "HEAD of a film's file through the whole front, in one process (bench/private/run.sh: "
      "%d rounds of %d requests, %d near the limit; median of the rounds' means). "
      "Load average before: %s; after: %s.\n\n",
      rounds, requests, nearPerRound, loadBefore.c_str(), loadAfter.c_str());
  std::printf("| request | µs per request | ratio to unsigned |\n|---|---|---|\n");
  row("unsigned (main film, no credentials): the anchor", anchor);
  row("bare key of a phone that never signed", keyed);
  row("signed, fresh nonce", signedFresh);
  row("signed, 45,000 live nonces in the table", nearLimit);
  row("signed, table full of 50,000 live nonces (refused)", fullLive);
  std::printf("| first signed request after 50,000 nonces ran out (one sweep) | %.1f | %.2f |\n", sweep / 1000,
              sweep / a);
  return 0;
}
