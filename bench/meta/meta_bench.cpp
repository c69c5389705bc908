// The metadata sync over a library of TITLES films, each asked of a loopback fake film
// database that answers every request after LATENCY ms, with the sync's own 300 ms
// pause after each title; meanwhile GET /api/library is answered every 50 ms through
// the server's route table, as the pages poll it.
//   sync      the whole sync: titles fetched, seconds, the rate, and the best rate the
//             sync's rules allow (one title at a time, one request of LATENCY ms and the
//             300 ms pause each);
//   library   the library answer's latency while the sync runs (each stored record moves
//             the store's change count, so the next poll builds the answer afresh), and
//             before it as the anchor.
// Each title is fetched with one film-details request (the film lookup stands in by the
// film's id, so the title matching's searches play no part); the details carry no
// pictures. Prints one JSON object; bench/meta/run.sh turns it into a markdown section.
//   meta_bench WORKDIR TITLES LATENCY_MS
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/library_items.h"
#include "http/path.h"
#include "json/json.h"
#include "log/log.h"
#include "media/library.h"
#include "meta/key.h"
#include "meta/metadata.h"
#include "server/server.h"
#include "support/fake_service.h"

using namespace vimbrel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using bench::writeIndex;

// The sync's look-ups of the benchmark: every title is asked for as a film, and a film by
// its film-database id, read from its title ("Film 12" is film 13); the rest are the
// program's own. `metadata` is set once the server has made it.
class FilmsByNumber final : public meta::Lookups {
 public:
  meta::Asks asks(const std::vector<media::Info>& library) override {
    meta::Asks asks;
    for (const media::Info& i : library) asks.asks.push_back({meta::Key(i), "", i.Title, i.Folder, i.Year});
    return asks;
  }
  Result<meta::Meta> film(const std::string& key, bool, const meta::Ask& ask) override {
    return metadata->films().film(std::stoll(ask.title.substr(5)) + 1, key);
  }
  Result<meta::Meta> show(const std::string& name, int year, const std::string& key) override {
    return metadata->matcher().show(name, year, key);
  }
  Result<meta::Meta> wiki(const std::string& title, int year) override {
    return metadata->encyclopedia().film(title, year);
  }
  Result<void> renewPin(const std::string& key, bool show, std::int64_t id, const std::string& tmdbKey) override {
    return metadata->manualMatch().renewPin(key, show, id, tmdbKey);
  }
  meta::Metadata* metadata = nullptr;
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

// An answer kept in memory.
class Recorder : public http::ResponseWriter {
 public:
  http::Headers& header() override { return headers_; }
  void writeHeader(int status) override {
    if (status_ == 0) status_ = status;
  }
  Result<void> write(std::string_view bytes) override {
    writeHeader(200);
    body_.append(bytes);
    return {};
  }
  Result<void> flush() override { return {}; }
  int status() const override { return status_; }

 private:
  http::Headers headers_;
  int status_ = 0;
  std::string body_;
};

// GET /api/library through the route table without a socket.
double poll(http::Handler& h) {
  http::Request::Parts parts;
  parts.method = "GET";
  parts.target = "/api/library";
  parts.path = "/api/library";
  parts.headers.add("Host", "127.0.0.1:8686");
  parts.remoteAddr = "127.0.0.1:40000";
  http::Request req(std::move(parts), std::make_shared<http::TextBody>(""), std::stop_token());
  Recorder rec;
  auto start = Clock::now();
  h(req, rec);
  double took = ms(Clock::now() - start);
  if (rec.status() != 200) {
    std::fprintf(stderr, "meta_bench: the library answered %d\n", rec.status());
    std::exit(1);
  }
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: meta_bench WORKDIR TITLES LATENCY_MS\n");
    return 2;
  }
  const fs::path work = argv[1];
  const int titles = std::atoi(argv[2]);
  const int latency = std::atoi(argv[3]);
  log::setStandardError(false);

  auto fake = testing::FakeService::start();
  if (!fake) return 1;
  fake->slow(std::chrono::milliseconds(latency));
  fake->route([](const testing::FakeService::Request& r) -> std::optional<testing::FakeService::Answer> {
    if (!r.path.starts_with("/3/movie/")) return std::nullopt;
    const std::string id = r.path.substr(9);
    return testing::FakeService::Answer{
        .body = R"({"title":"Film )" + id + R"(","overview":")" + std::string(280, 'o') +
                R"(","release_date":"1990-01-01","vote_average":7.1,"imdb_id":"tt)" + id +
                R"(","genres":[{"name":"Drama"},{"name":"Crime"}],"credits":{"cast":[{"name":"A","character":"B"}],)"
                R"("crew":[{"name":"D","job":"Director"}]},"videos":{"results":[{"key":"k","site":"YouTube","type":"Trailer","official":true}]}})"};
  });
  ::setenv("VIMBREL_SERVICE_TMDB", (fake->base() + "/3").c_str(), 1);
  ::setenv("VIMBREL_SERVICE_TMDB_IMAGE", (fake->base() + "/t/p").c_str(), 1);

  const fs::path data = work / "data", media = work / "media";
  fs::create_directories(data);
  std::vector<media::Info> items;
  for (int i = 0; i < titles; ++i) {
    media::Info it;
    it.Title = "Film " + std::to_string(i);
    it.Year = 1950 + i % 70;
    it.Folder = "Films";
    it.Path = media.string() + "/Films/" + it.Title + " (" + std::to_string(it.Year) + ").mkv";
    it.ID = media::idFor(it.Path);
    it.Container = "matroska";
    it.Duration = 6000;
    items.push_back(std::move(it));
  }
  writeIndex((data / "library.v2.json").string(), items);
  server::Config cfg;
  cfg.MediaDirs = std::vector<std::string>{media.string()};
  FilmsByNumber lookups;
  server::ServerParts parts;
  parts.metaStandIns.lookups = &lookups;
  auto made = server::Server::create(data.string(), "CP1255", 0, web::Files::embedded(), cfg, std::move(parts));
  if (!made) {
    std::fprintf(stderr, "meta_bench: %s\n", made.error().message().c_str());
    return 1;
  }
  server::Server& s = **made;
  meta::Metadata& store = *s.metadata();
  lookups.metadata = &store;

  http::Handler routes = s.routes();
  std::vector<double> idle;
  for (int i = 0; i < 20; ++i) idle.push_back(poll(routes));

  std::atomic<bool> running{true};
  std::vector<double> during;
  std::thread poller([&] {
    while (running.load()) {
      during.push_back(poll(routes));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  std::vector<media::Info> list;
  for (const media::Item& item : s.library().List()) list.push_back(*item);
  const std::uint64_t builtBefore = server::libraryAnswersBuilt();
  auto began = Clock::now();
  store.jobs().sync(list, "k1");
  double seconds = ms(Clock::now() - began) / 1000;
  running = false;
  poller.join();
  const std::uint64_t built = server::libraryAnswersBuilt() - builtBefore;

  int stored = 0;
  for (const auto& [key, m] : store.records().titles()) stored += m.source == "tmdb" ? 1 : 0;
  const double rate = stored / seconds;
  const double best = 1000.0 / (300.0 + latency);
  std::printf(
      "{\"titles\":%d,\"stored\":%d,\"latency_ms\":%d,\"seconds\":%.2f,\"rate\":%.4f,\"best_rate\":%.4f,"
      "\"ratio\":%.4f,\"polls\":%zu,\"built\":%llu,\"idle_median_ms\":%.2f,\"during_median_ms\":%.2f,\"during_p95_ms\":%.2f,"
      "\"during_max_ms\":%.2f,\"meta_json_bytes\":%lld}\n",
      titles, stored, latency, seconds, rate, best, rate / best, during.size(), static_cast<unsigned long long>(built), percentile(idle, 0.5),
      percentile(during, 0.5), percentile(during, 0.95), percentile(during, 1.0),
      static_cast<long long>(fs::file_size(data / "meta.json")));
  return stored == titles ? 0 : 1;
}
