// Writes of a video answer straight to the connection's writer and through now playing's
// counting writer (a short lock per write to add the bytes), one writer alone and four
// viewers' writers at once on one table. The connection's writer here drops the bytes,
// so what is measured is the wrapper's own cost.
#include <benchmark/benchmark.h>

#include <string>

#include "common/measure.h"
#include "server/now/now_testing.h"

namespace vimbrel::server {
namespace {

// One table for every run and thread, as the server has one.
now_testing::NowParts& shared() {
  static now_testing::NowParts parts;
  return parts;
}

void writes(benchmark::State& state, bool counted) {
  now_testing::NowParts& now = shared();
  static const auto item = now_testing::film("f1", "Heat");
  const std::string piece(static_cast<std::size_t>(state.range(0)), 'v');
  bench::DiscardWriter plain;
  http::Request::Parts parts;
  parts.method = "GET";
  parts.target = parts.path = "/api/media/f1/file";
  parts.remoteAddr = "192.168.1." + std::to_string(state.thread_index() + 2) + ":5000";  // a viewer per thread
  http::Request r(std::move(parts), std::make_shared<http::TextBody>(""), std::stop_token());
  std::shared_ptr<http::ResponseWriter> w =
      counted ? now.table.watchVideo(plain, r, *item) : std::shared_ptr<http::ResponseWriter>(&plain, [](auto*) {});
  for (auto _ : state) benchmark::DoNotOptimize(w->write(piece));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Plain(benchmark::State& state) { writes(state, false); }
void BM_Counted(benchmark::State& state) { writes(state, true); }

BENCHMARK(BM_Plain)->Arg(16 << 10)->Arg(256 << 10);
BENCHMARK(BM_Counted)->Arg(16 << 10)->Arg(256 << 10);
BENCHMARK(BM_Plain)->Arg(16 << 10)->Threads(4);
BENCHMARK(BM_Counted)->Arg(16 << 10)->Threads(4);

}  // namespace
}  // namespace vimbrel::server
