// Route matching over a table shaped like the program's: literals, one-segment and rest
// wildcards, subtrees, method-less fall-through to "/".
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "http/router.h"

namespace {

using vimbrel::http::Request;
using vimbrel::http::ResponseWriter;
using vimbrel::http::Router;

// Some patterns overlap on purpose of the shape: a POST to /api/profiles/select fits both the
// literal and the {id} pattern, and "/" takes what nothing else matches, so the router has to
// choose between candidates.
const char* const kPatterns[] = {
    "GET /api/addresses",       "POST /api/metric",           "POST /api/clienterror",
    "GET /api/library",         "POST /api/rescan",           "GET /api/media/{id}",
    "POST /api/media/{id}/plan", "GET /api/media/{id}/file",  "GET /api/media/{id}/hls/{rest...}",
    "GET /api/profiles",        "POST /api/profiles/select",  "POST /api/profiles",
    "POST /api/profiles/{id}",  "DELETE /api/profiles/{id}",  "GET /api/discover/{kind}/{id}",
    "POST /api/wishlist/seen",  "DELETE /api/wishlist/{kind}/{id}", "GET /app/{name}",
    "/",                        "GET /avatars/",              "GET /fonts/",
    "HEAD /api/special",        "GET /api/special",
};

// Built once on first use and then shared read-only. The benchmarks fetch it before their loops,
// so registration is not timed. A refused pattern aborts the run, because a smaller table would
// give figures for a different router. The handlers are empty since only matching is measured and
// none is called.
const Router& table() {
  static const Router r = [] {
    Router t;
    for (const char* p : kPatterns) {
      if (!t.handle(p, [](Request&, ResponseWriter&) {})) {
        std::fprintf(stderr, "router_bench: pattern refused: %s\n", p);
        std::abort();
      }
    }
    return t;
  }();
  return r;
}

struct Ask {
  const char* method;
  const char* path;
};

// Roughly what a browser playing a film sends: segments, the item, the page files.
const Ask kMix[] = {
    {"GET", "/api/media/0123456789abcdef/hls/720/seg_00042.ts"},
    {"GET", "/api/media/0123456789abcdef/hls/720/seg_00043.ts"},
    {"GET", "/api/media/0123456789abcdef"},
    {"GET", "/api/library"},
    {"GET", "/api/addresses"},
    {"POST", "/api/metric"},
    {"GET", "/index.html"},
    {"GET", "/fonts/inter.woff2"},
    {"GET", "/api/discover/movie/603"},
    {"DELETE", "/api/profiles/7"},
    {"HEAD", "/api/media/0123456789abcdef/file"},
    {"GET", "/no/such/page"},
};

// Each iteration matches one request and moves on, going back to the first after the twelfth, so
// the time is an average over kMix. An entry's weight is how often it is listed.
void RouterMatchMix(benchmark::State& state) {
  const Router& r = table();
  std::vector<std::pair<std::string, std::string>> values;
  std::size_t i = 0;
  for (auto _ : state) {
    const Ask& a = kMix[i];
    i = (i + 1) % std::size(kMix);
    // Drops the previous request's wildcard values but keeps the vector's capacity, so its buffer
    // need not be allocated anew for each match.
    values.clear();
    benchmark::DoNotOptimize(r.match(a.method, a.path, &values));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(RouterMatchMix);

// Repeats a single request, so the cost of each kind of pattern shows separately instead of being
// averaged as in RouterMatchMix.
void RouterMatch(benchmark::State& state, const char* method, const char* path) {
  const Router& r = table();
  std::vector<std::pair<std::string, std::string>> values;
  for (auto _ : state) {
    values.clear();
    benchmark::DoNotOptimize(r.match(method, path, &values));
  }
}
BENCHMARK_CAPTURE(RouterMatch, literal, "GET", "/api/addresses");
BENCHMARK_CAPTURE(RouterMatch, oneWildcard, "GET", "/api/media/0123456789abcdef");
// Two wildcards are filled here: {id} takes one segment and {rest...} the remaining two,
// 720/seg_00042.ts.
BENCHMARK_CAPTURE(RouterMatch, restWildcard, "GET", "/api/media/0123456789abcdef/hls/720/seg_00042.ts");
BENCHMARK_CAPTURE(RouterMatch, subtree, "GET", "/fonts/inter.woff2");
// No pattern names this path, so only the method-less "/" fits.
BENCHMARK_CAPTURE(RouterMatch, fallThrough, "GET", "/index.html");

}  // namespace
