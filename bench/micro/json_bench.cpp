// Encoding and decoding records like the library's: texts (with markup characters that
// need escaping), integers, a double, a list and maps.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "json/json.h"

namespace {

namespace json = vimbrel::json;

// Nothing here calls toJson or fromJson by name; json::encode and json::decode reach them through
// the element type of the vector. A new field must go into both functions under the same key, or
// the two benchmarks would no longer work on the same record.
struct Item {
  std::string id;
  std::string title;
  std::string path;
  std::int64_t year = 0;
  std::int64_t durationMs = 0;
  double rating = 0;
  std::vector<std::string> genres;
  std::map<std::string, std::string> ids;
  std::map<std::string, std::int64_t> positions;
};

void toJson(json::Writer& w, const Item& m) {
  w.beginObject();
  w.field("id", m.id);
  w.field("title", m.title);
  w.field("path", m.path);
  w.field("year", m.year);
  w.field("durationMs", m.durationMs);
  w.field("rating", m.rating);
  w.field("genres", m.genres);
  w.field("ids", m.ids);
  w.field("positions", m.positions);
  w.endObject();
}

void fromJson(json::Reader& r, Item& m) {
  r.field("id", m.id);
  r.field("title", m.title);
  r.field("path", m.path);
  r.field("year", m.year);
  r.field("durationMs", m.durationMs);
  r.field("rating", m.rating);
  r.field("genres", m.genres);
  r.field("ids", m.ids);
  r.field("positions", m.positions);
}

// Everything is derived from i, so a given count yields the same text on every run. The id has 16
// characters: 14 fixed ones and a number from 10 to 99, so it repeats after 90 records (i = 90
// gives the id of i = 0).
Item sample(int i) {
  Item m;
  m.id = "0123456789abcd" + std::to_string(10 + i % 90);
  m.title = "Film " + std::to_string(i) + " — « L'été & <les> autres »";
  m.path = "/srv/media/Films/Film " + std::to_string(i) + " (2001)/Film.2001.1080p.mkv";
  m.year = 1950 + i % 75;
  m.durationMs = 5'400'000 + i * 1'001;
  // Cycles from 6.5 to 9.4 in tenths; i = 29 gives 6.5 + 2.9.
  m.rating = 6.5 + (i % 30) / 10.0;
  m.genres = {"Drama", "Comedy", "Science Fiction"};
  m.ids = {{"imdb", "tt" + std::to_string(1'000'000 + i)}, {"tmdb", std::to_string(600 + i)}};
  m.positions = {{"alice", 1'234'567 + i}, {"bob", 0}, {"kids", 42'000}};
  return m;
}

std::vector<Item> library(std::size_t n) {
  std::vector<Item> items;
  for (std::size_t i = 0; i < n; ++i) items.push_back(sample(static_cast<int>(i)));
  return items;
}

// Aborts on failure, so no benchmark goes on with an empty or partial text.
std::string encoded(const std::vector<Item>& items) {
  auto text = json::encode(items);
  if (!text) {
    std::fprintf(stderr, "json_bench: %s\n", text.error().message().c_str());
    std::abort();
  }
  return *text;
}

void JsonEncode(benchmark::State& state) {
  auto items = library(static_cast<std::size_t>(state.range(0)));
  // Encoded once outside the timing to learn the size, which holds for every pass because the
  // items don't change.
  std::size_t bytes = encoded(items).size();
  for (auto _ : state) {
    auto text = json::encode(items);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(JsonEncode)->Arg(1)->Arg(500)->Arg(5000);

void JsonDecode(benchmark::State& state) {
  std::string text = encoded(library(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    // A fresh vector each pass, so decoding pays for its allocations instead of reusing the
    // previous records' storage.
    std::vector<Item> out;
    auto ok = json::decode(text, out);
    if (!ok) {
      state.SkipWithError(ok.error().message().c_str());
      // SkipWithError only marks the run as failed; the loop has to be left explicitly.
      break;
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(JsonDecode)->Arg(1)->Arg(500)->Arg(5000);

}  // namespace
