// One online subtitle search and download, in rounds, interleaved (the order swapped
// every round):
//  - route: POST /api/media/{id}/subtitles through the whole front of a server over a
//    data folder, against a loopback stand-in of the Hebrew subtitle site (a search
//    answer of 31 versions, an archive of three entries); the downloaded file is removed
//    between rounds, outside the timing, so that every round searches and downloads;
//  - bare: the same two exchanges (search, archive) with the HTTP client alone: the
//    stand-in's own answer time, which the route cannot beat.
// Prints a markdown table of medians and 90th percentiles.
//
//   online_subs_bench [ROUNDS]     (200 by default)
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "net/client.h"
#include "server/lookup_testing.h"
#include "server/online_subs/online_subs.h"
#include "server/online_subs/sub_testing.h"
#include "server/server.h"
#include "support/fake_service.h"
#include "support/http_testing.h"
#include "support/library_index.h"
#include "support/temp_dir.h"
#include "web/files.h"

using namespace vimbrel;
using Clock = std::chrono::steady_clock;

namespace {

struct Ids final : server::TitleIds {
  std::string imdbOf(const std::string&) const override { return "tt0100"; }
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double at(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  auto site = vimbrel::testing::FakeService::start();
  if (!site) return 1;
  std::string list = "[";
  for (int i = 1; i <= 30; ++i) {
    if (i > 1) list += ",";
    list += "{\"id\":" + std::to_string(i) + ",\"versioname\":\"Film.2019.Release" + std::to_string(i) + "\"}";
  }
  list += ",{\"id\":99,\"versioname\":\"Film.2019.1080p.WEB-GRP\"}]";
  std::string cues;
  for (int i = 0; i < 900; ++i) cues += std::to_string(i + 1) + "\n00:00:01,000 --> 00:00:02,000\nA line of text\n\n";
  site->on("/api/search", {.body = list});
  site->on("/api/files/sub/99", {.contentType = "application/zip",
                                 .body = server::subtesting::makeZip(
                                     {{"Film.S01E01.ass", "[Events]\nDialogue: x\n"}, {"Film.2019.1080p.WEB-GRP.srt", cues},
                                      {"readme.txt", "hello"}})});
  ::setenv("VIMBREL_SERVICE_WIZDOM", site->base().c_str(), 1);
  // The other services at a loopback port nobody listens on: should the stand-in ever
  // miss, the search fails here instead of asking the real services.
  for (const char* other : {"VIMBREL_SERVICE_SUBDL", "VIMBREL_SERVICE_SUBDL_DOWNLOAD", "VIMBREL_SERVICE_OPENSUBTITLES"}) {
    ::setenv(other, "http://127.0.0.1:9", 1);
  }

  vimbrel::testing::TempDir data;
  vimbrel::testing::TempDir media;
  const media::Info item = server::lookuptesting::item(media / "Film.2019.1080p.WEB-GRP.mkv", "Film", 2019);
  if (!vimbrel::testing::writeLibraryIndex(data / "library.v2.json", {item})) return 1;
  server::Config cfg;
  cfg.MediaDirs = std::vector<std::string>{media.path()};
  Ids ids;
  server::ServerParts parts;
  parts.titleIds = &ids;
  auto made = server::Server::create(data.path(), "CP1255", 0, web::Files::embedded(), cfg, std::move(parts));
  if (!made) return 1;
  std::unique_ptr<server::Server> s = std::move(*made);
  http::Handler front = s->handler();
  const std::string kept = data / ("dlsubs/" + item.ID + ".he.srt");

  net::Client client(std::chrono::seconds(20));
  std::vector<double> route;
  std::vector<double> bare;
  auto oneRoute = [&](int round) {
    std::filesystem::remove(kept);
    // A client of its own each round: the per-client cap is not what is measured.
    const std::string remote = "127.0." + std::to_string(round / 250) + "." + std::to_string(round % 250 + 1) + ":1";
    const auto t0 = Clock::now();
    auto rec = vimbrel::testing::callFront(front, "POST", "/api/media/" + item.ID + "/subtitles", R"({"lang":"he"})", remote);
    route.push_back(ms(Clock::now() - t0));
    if (rec.status() != 200 || rec.body().find("\"found\":true") == std::string::npos) {
      std::fprintf(stderr, "route round %d: %d %s\n", round, rec.status(), rec.body().c_str());
      std::exit(1);
    }
  };
  auto oneBare = [&] {
    const auto t0 = Clock::now();
    auto a = client.get({.url = site->base() + "/api/search?action=by_id&imdb=tt0100", .userAgent = "Vimbrel v0.1"});
    auto b = client.get({.url = site->base() + "/api/files/sub/99", .userAgent = "Vimbrel v0.1"});
    bare.push_back(ms(Clock::now() - t0));
    if (!a || !b || a->status != 200 || b->status != 200) std::exit(1);
  };
  for (int i = 0; i < 5; ++i) {  // warm-up
    oneRoute(1000 + i);
    oneBare();
  }
  route.clear();
  bare.clear();
  for (int i = 0; i < rounds; ++i) {
    if (i % 2 == 0) {
      oneRoute(i);
      oneBare();
    } else {
      oneBare();
      oneRoute(i);
    }
  }
  std::printf("| path | median | 90th | route / bare (median) |\n|---|---:|---:|---:|\n");
  std::printf("| route: search, download, pick, check, write, answer | %.2f ms | %.2f ms | %.2f x |\n", at(route, 0.5),
              at(route, 0.9), at(route, 0.5) / at(bare, 0.5));
  std::printf("| bare: the two exchanges alone | %.2f ms | %.2f ms | |\n", at(bare, 0.5), at(bare, 0.9));
  std::printf("\nrounds: %d; server part (route - bare, medians): %.2f ms\n", rounds, at(route, 0.5) - at(bare, 0.5));
  return 0;
}
