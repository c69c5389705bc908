// The IMDb dataset reader over a large synthetic ratings file (bench/imdb/run.sh):
//   imdb_bench make FILE MB      writes a gzip ratings dataset of at least MB megabytes
//   imdb_bench serve FILE        serves it on 127.0.0.1 (the port on the first line of
//                                standard output) with sendfile, one request at a time
//   imdb_bench each URL          reads it through imdb::each, counting lines
//   imdb_bench update URL DIR    a whole ratings update of 2000 wanted ids over it
//   imdb_bench rate DIR N        the library answer's ratings step over N metadata records
// The reading modes print one JSON object: the lines or titles, the seconds, and the
// process's peak resident memory (VmHWM) in KiB; rate prints the median milliseconds.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "imdb/dataset.h"
#include "imdb/store.h"
#include "json/json.h"

namespace {

using Clock = std::chrono::steady_clock;

long peakKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// A small fast generator, so that writing the file costs the compressor's time only.
struct Random {
  std::uint64_t s = 0x9e3779b97f4a7c15ULL;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
};

// Lines like IMDb's: "tt" and eight digits, a rating with one decimal, a vote count. As
// in the real file, few titles have many votes (about one in 3000 reaches the top list's
// 25,000), so what an update keeps stays small while the file grows.
int make(const char* file, long megabytes) {
  gzFile out = gzopen(file, "wb6");
  if (out == nullptr) return 1;
  gzbuffer(out, 1 << 20);
  const std::uint64_t want = static_cast<std::uint64_t>(megabytes) * 1000 * 1000;
  std::string chunk = "tconst\taverageRating\tnumVotes\n";
  Random r;
  std::uint64_t id = 1;
  char line[64];
  while (true) {
    for (int i = 0; i < 100000; ++i, ++id) {
      std::uint64_t a = r.next();
      int rating = 10 + static_cast<int>(a % 91);  // 1.0 to 10.0
      long votes = (a >> 8) % 3000 == 0 ? 25000 + static_cast<long>((a >> 20) % 2000000)
                                        : 5 + static_cast<long>((a >> 20) % (1 + (a >> 40) % 20000));
      int n = std::snprintf(line, sizeof line, "tt%08llu\t%d.%d\t%ld\n", static_cast<unsigned long long>(id),
                            rating / 10, rating % 10, votes);
      chunk.append(line, static_cast<std::size_t>(n));
    }
    if (gzwrite(out, chunk.data(), static_cast<unsigned>(chunk.size())) == 0) return 1;
    chunk.clear();
    if (static_cast<std::uint64_t>(gzoffset(out)) >= want) break;
  }
  if (gzclose(out) != Z_OK) return 1;
  std::printf("%llu\n", static_cast<unsigned long long>(id - 1));
  return 0;
}

int serve(const char* file) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) return 1;
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::printf("%d\n", ntohs(addr.sin_port));
  std::fflush(stdout);
  while (true) {
    int c = ::accept(fd, nullptr, nullptr);
    if (c < 0) continue;
    std::string req;
    char buf[4096];
    while (req.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      req.append(buf, static_cast<std::size_t>(n));
    }
    std::string path = req.substr(req.find(' ') + 1);
    path = path.substr(0, path.find(' '));
    int f = path == "/title.ratings.tsv.gz" ? ::open(file, O_RDONLY) : -1;
    if (f < 0) {
      const char* nf = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)!::write(c, nf, std::strlen(nf));
    } else {
      struct stat st{};
      ::fstat(f, &st);
      std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/gzip\r\nContent-Length: " +
                         std::to_string(st.st_size) + "\r\nConnection: close\r\n\r\n";
      (void)!::write(c, head.data(), head.size());
      off_t off = 0;
      while (off < st.st_size) {
        if (::sendfile(c, f, &off, static_cast<std::size_t>(st.st_size - off)) <= 0) break;
      }
      ::close(f);
    }
    ::close(c);
  }
}

int each(const std::string& url) {
  auto began = Clock::now();
  std::uint64_t lines = 0, bytes = 0;
  auto r = vimbrel::imdb::each(url, [&](vimbrel::imdb::Fields f) {
    ++lines;
    // The line as it was: its fields, a tab between two, a line feed at the end.
    for (std::string_view field : f) bytes += field.size() + 1;
  });
  double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  if (!r) {
    std::fprintf(stderr, "imdb_bench each: %s\n", r.error().message().c_str());
    return 1;
  }
  std::printf("{\"lines\":%llu,\"bytes\":%llu,\"seconds\":%.3f,\"peak_kib\":%ld}\n",
              static_cast<unsigned long long>(lines), static_cast<unsigned long long>(bytes), seconds, peakKiB());
  return 0;
}

int update(const std::string& base, const std::string& dir) {
  // The top list is fresh, so the update reads the ratings file alone, for 2000 films
  // spread over it (and ten that it does not hold).
  const std::int64_t now = 1'900'000'000;
  vimbrel::imdb::Data d;
  d.topFetched = now;
  auto text = vimbrel::json::encode(d);
  std::ofstream(dir + "/imdb.json") << *text;
  std::vector<std::string> films;
  char id[16];
  for (int i = 0; i < 2000; ++i) {
    std::snprintf(id, sizeof id, "tt%08d", 1 + i * 7919);
    films.emplace_back(id);
  }
  for (int i = 0; i < 10; ++i) films.push_back("tt9" + std::to_string(i) + "999999999");
  auto store = vimbrel::imdb::Store::Open(dir + "/imdb.json", {.base = base, .now = [&] { return now; }});
  auto began = Clock::now();
  store->Update(films, {});
  double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  std::printf("{\"titles\":%zu,\"seconds\":%.3f,\"peak_kib\":%ld}\n", store->content().titles.size(), seconds,
              peakKiB());
  return store->content().fetched == now ? 0 : 1;
}

// Records shaped like the metadata store's (a 400-character overview, ten cast members;
// every tenth a series with 20 episodes), each with an IMDb id that the store rates, the
// first 250 ranked: the answer's worst case, every record rewritten.
int rate(const std::string& dir, int n) {
  vimbrel::imdb::Data d;
  std::map<std::string, std::string> records;
  for (int i = 0; i < n; ++i) {
    std::string id = "tt" + std::to_string(1000000 + i);
    d.titles[id] = 7.5;
    if (i < 250) d.top[id] = i + 1;
    std::string eps;
    if (i % 10 == 0) {
      for (int e = 1; e <= 20; ++e) {
        d.episodes[id]["1-" + std::to_string(e)] = 8.1;
        eps += (eps.empty() ? "\"1-" : ",\"1-") + std::to_string(e) + "\":{\"aired\":\"2001-01-01\",\"rating\":7}";
      }
    }
    std::string r = "{\"title\":\"Some Title " + std::to_string(i) + "\",\"overview\":\"" + std::string(400, 'o') +
                    "\",\"year\":1999,\"released\":\"1999-01-01\",\"genres\":[\"Drama\",\"Crime\"],\"rating\":7.1,"
                    "\"poster\":\"0123456789abcdef.jpg\",\"backdrop\":\"0123456789abcdef.jpg\",";
    if (!eps.empty()) r += "\"episodes\":{" + eps + "},";
    r += "\"v\":7,\"source\":\"tmdb\",\"imdb\":\"" + id + "\",\"directors\":[\"A B\"],\"cast\":[";
    for (int c = 0; c < 10; ++c) {
      r += std::string(c > 0 ? "," : "") + "{\"name\":\"Person " + std::to_string(c) +
           "\",\"role\":\"Role\",\"photo\":\"0123456789abcdef.jpg\"}";
    }
    r += "],\"tmdbTried\":true,\"cert\":\"R\",\"age\":17,\"fetched\":1700000000}";
    records["movie:title " + std::to_string(i) + ":1999"] = r;
  }
  std::ofstream(dir + "/imdb.json") << *vimbrel::json::encode(d);
  auto store = vimbrel::imdb::Store::Open(dir + "/imdb.json", {.base = "http://127.0.0.1:1"});
  std::size_t bytes = 0;
  for (const auto& [k, v] : records) bytes += v.size();
  std::vector<double> ms;
  for (int rep = 0; rep < 21; ++rep) {
    auto copy = records;
    auto began = Clock::now();
    store->rate(copy);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("{\"records\":%d,\"bytes\":%zu,\"ms\":%.2f}\n", n, bytes, ms[ms.size() / 2]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make" && argc == 4) return make(argv[2], std::atol(argv[3]));
  if (mode == "serve" && argc == 3) return serve(argv[2]);
  if (mode == "each" && argc == 3) return each(argv[2]);
  if (mode == "update" && argc == 4) return update(argv[2], argv[3]);
  if (mode == "rate" && argc == 4) return rate(argv[2], std::atoi(argv[3]));
  std::fprintf(stderr, "usage: imdb_bench make FILE MB | serve FILE | each URL | update BASE DIR | rate DIR N\n");
  return 2;
}
