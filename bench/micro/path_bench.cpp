// Turning request targets into paths: the common plain ones, and the hostile ones an
// attacker can send at no cost to himself (long, escape-heavy, traversal, bad UTF-8).
#include <benchmark/benchmark.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "http/path.h"

namespace {

std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  out.reserve(unit.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// Appending, not operator+: g++ 12 warns falsely (-Wrestrict) on "/" + std::string&&.
std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) out += p;
  return out;
}

void ParseTarget(benchmark::State& state, std::string target) {
  bool ok = true;
  for (auto _ : state) {
    auto t = vimbrel::http::parseTarget(target);
    ok = t.has_value();
    benchmark::DoNotOptimize(t);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * target.size()));
  state.SetLabel(std::to_string(target.size()) + " B " + (ok ? "accepted" : "refused"));
}

BENCHMARK_CAPTURE(ParseTarget, plain, std::string("/api/addresses"));
BENCHMARK_CAPTURE(ParseTarget, segmentWithQuery,
                  std::string("/api/media/0123456789abcdef/hls/720/seg_00042.ts?session=a1b2c3d4&start=1234.5"));
BENCHMARK_CAPTURE(ParseTarget, absoluteForm, std::string("http://127.0.0.1:8686/api/library?sort=added"));
BENCHMARK_CAPTURE(ParseTarget, escapedUtf8, std::string("/api/media/%E6%97%A5%E6%9C%AC%E8%AA%9E/file"));
BENCHMARK_CAPTURE(ParseTarget, traversal, std::string("/%2e%2e/%2e%2e/./../etc//passwd%2F..%2Fshadow"));

BENCHMARK_CAPTURE(ParseTarget, escapes8k, join({"/", repeat("%41", 2700)}));

BENCHMARK_CAPTURE(ParseTarget, badUtf8Late, join({"/", repeat("a", 4000), "%ff%fe"}));
BENCHMARK_CAPTURE(ParseTarget, badEscapeLate, join({"/", repeat("a", 4000), "%zz"}));
BENCHMARK_CAPTURE(ParseTarget, longQuery, join({"/api/library?", repeat("k=v&", 2000)}));

// Cleaning must stay linear in the target's length, up to the 64 KiB header limit.
void ParseTargetDotSegments(benchmark::State& state) {
  ParseTarget(state, repeat("/a/./b/../", static_cast<std::size_t>(state.range(0)) / 10));
}
BENCHMARK(ParseTargetDotSegments)->Arg(1000)->Arg(8000)->Arg(64000);

void ParseTargetSlashes(benchmark::State& state) {
  ParseTarget(state, join({repeat("/", static_cast<std::size_t>(state.range(0))), "x"}));
}
BENCHMARK(ParseTargetSlashes)->Arg(1000)->Arg(8000)->Arg(64000);

}  // namespace
