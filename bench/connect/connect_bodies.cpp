// Writes the request bodies of the connect benchmark (bench/connect/run.sh), one JSON
// body a line, one file per wrk thread:
//   connect_bodies OUT_DIR CODES ROUNDS THREADS TS
// load-T.txt     the first register of each of thread T's codes (time stamp TS)
// register-T.txt ROUNDS more registers of each of those codes (TS+1 ... TS+ROUNDS),
//                round after round, so that two bodies of one id are as many lines
//                apart as the thread has codes and never in flight at once
// find-T.txt     the find body of each of those codes
// codes.txt      every code, in order
// Code i goes to thread i % THREADS; every id is signed by its own seed, the same for all
// its bodies (an id stays bound to its first key). Prints the sizes of what it wrote as
// one JSON object on standard output.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "bench_records.h"
#include "connect/wire.h"
#include "json/json.h"

namespace cr = vimbrel::bench::connect_records;
namespace connect = vimbrel::connect;
using vimbrel::strf;

namespace {

struct Code {
  std::string code;
  std::string seed;
  std::string address;
};

// The register bodies of one code at time stamps ts .. ts+rounds, or "" where signing failed.
std::vector<std::string> bodiesOf(const Code& c, std::int64_t ts, int rounds, std::string& failure) {
  std::vector<std::string> out;
  const std::string id = connect::recordId(c.code);
  const std::string key = connect::recordKey(c.code);
  for (int k = 0; k <= rounds; ++k) {
    auto body = connect::signedRegister(c.seed, id, ts + k, c.address, key);
    if (!body) {
      failure = body.error().message();
      return {};
    }
    auto text = vimbrel::json::encode(*body);
    if (!text) {
      failure = text.error().message();
      return {};
    }
    out.push_back(std::move(*text));
  }
  return out;
}

bool writeLines(const std::string& path, const std::vector<const std::string*>& lines) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const std::string* l : lines) out << *l << '\n';
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: connect_bodies OUT_DIR CODES ROUNDS THREADS TS\n");
    return 2;
  }
  const std::string dir = argv[1];
  const long codes = std::atol(argv[2]);
  const int rounds = std::atoi(argv[3]);
  const int threads = std::atoi(argv[4]);
  const std::int64_t ts = std::atoll(argv[5]);
  if (codes <= 0 || codes > 1000000 || rounds < 0 || rounds > 1000 || threads <= 0 || threads > 64 || ts <= 0) {
    std::fprintf(stderr, "connect_bodies: CODES 1..1000000, ROUNDS 0..1000, THREADS 1..64, TS > 0\n");
    return 2;
  }

  // Distinct codes (two equal ones would be one record, and the second key refused).
  std::vector<Code> all;
  std::unordered_set<std::string> seen;
  for (std::size_t i = 0; all.size() < static_cast<std::size_t>(codes); ++i) {
    std::string code = cr::codeOf(i);
    if (!seen.insert(code).second) continue;
    all.push_back(Code{std::move(code), cr::seedOf(i), cr::addressOf(i)});
  }

  // Signing is the slow part: spread it over the processors.
  std::vector<std::vector<std::string>> bodies(all.size());
  std::vector<std::string> failures(std::max(1u, std::thread::hardware_concurrency()));
  {
    std::vector<std::jthread> workers;
    const std::size_t n = failures.size();
    for (std::size_t w = 0; w < n; ++w) {
      workers.emplace_back([&, w] {
        for (std::size_t i = w; i < all.size() && failures[w].empty(); i += n) {
          bodies[i] = bodiesOf(all[i], ts, rounds, failures[w]);
        }
      });
    }
  }
  for (const std::string& f : failures) {
    if (!f.empty()) {
      std::fprintf(stderr, "connect_bodies: a body cannot be made: %s\n", f.c_str());
      return 1;
    }
  }

  std::vector<std::string> finds;
  finds.reserve(all.size());
  for (const Code& c : all) {
    auto text = vimbrel::json::encode(connect::FindBody{.code = c.code});
    if (!text) return 1;
    finds.push_back(std::move(*text));
  }

  std::size_t bodyBytes = 0, bodyCount = 0;
  for (const auto& b : bodies) {
    for (const auto& l : b) bodyBytes += l.size();
    bodyCount += b.size();
  }
  bool ok = true;
  for (int t = 0; t < threads; ++t) {
    std::vector<const std::string*> load, reg, find;
    for (std::size_t i = static_cast<std::size_t>(t); i < all.size(); i += static_cast<std::size_t>(threads)) {
      load.push_back(&bodies[i][0]);
      find.push_back(&finds[i]);
    }
    for (int k = 1; k <= rounds; ++k) {
      for (std::size_t i = static_cast<std::size_t>(t); i < all.size(); i += static_cast<std::size_t>(threads)) {
        reg.push_back(&bodies[i][static_cast<std::size_t>(k)]);
      }
    }
    ok = ok && writeLines(strf("%s/load-%d.txt", dir, t), load) && writeLines(strf("%s/register-%d.txt", dir, t), reg) &&
         writeLines(strf("%s/find-%d.txt", dir, t), find);
  }
  std::vector<const std::string*> codeLines;
  for (const Code& c : all) codeLines.push_back(&c.code);
  ok = ok && writeLines(dir + "/codes.txt", codeLines);
  if (!ok) {
    std::fprintf(stderr, "connect_bodies: %s cannot be written\n", dir.c_str());
    return 1;
  }
  std::printf(
      "{\"codes\": %zu, \"rounds\": %d, \"threads\": %d, \"register_bodies\": %zu, \"register_body_bytes\": %.1f, "
      "\"find_body_bytes\": %zu, \"address_bytes\": %zu}\n",
      all.size(), rounds, threads, bodyCount, static_cast<double>(bodyBytes) / static_cast<double>(bodyCount),
      finds[0].size(), all[0].address.size());
  return 0;
}
