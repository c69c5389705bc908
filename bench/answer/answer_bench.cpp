// The library answer over a large library, through the real HTTP listener:
//   first     the first GET /api/library of the server's life;
//   full      GET /api/library built afresh (a saved position moves before each one, so
//             the kept answer no longer holds): build, encode, hash and transfer;
//   changed   the same after a change of the library's index (its shared view is made
//             again too);
//   kept      the same GET with nothing changed: the kept answer's bytes, sent;
//   revalidate  the same GET with the tag in If-None-Match (304 from the kept answer);
//   anchor    GET /api/addresses, a small answer through the same front;
//   full, kept, revalidate and anchor again with CLIENTS connections sending at the same
//             moment, each from a thread of its own;
//   build     the build and encoding alone, through the route table without a socket,
//             after a moved position and after a change of the index;
//   memory    the resident memory of the server process holding ITEMS items. With
//             ANSWER_BENCH_DUMP=DIR set, the server's /proc smaps after all the polls go
//             to DIR/smaps and the C library's account of its heap to DIR/heap.xml, and
//             a summary of its mappings by size to standard error.
// The server runs in a process of its own (forked before this one starts any thread)
// over an index file written here: no folder is walked and nothing is probed. A route
// only this program has, POST /bench/bump, moves a saved position; POST /bench/touch
// sets the library's roots again, which counts as a change of its index.
// Prints one JSON object; bench/answer/run.sh turns it into a markdown section.
//   answer_bench WORKDIR ITEMS REPS CLIENTS
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/heap.h"
#include "common/library_items.h"
#include "http/server.h"
#include "json/json.h"
#include "log/log.h"
#include "media/library.h"
#include "server/library/library_answer.h"
#include "server/library/meta_records.h"
#include "server/server.h"

using namespace vimbrel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::itemAt;
using bench::writeIndex;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A metadata record per title, of a size the metadata store's records have.
std::shared_ptr<const server::MetaMap> metaFor(const std::vector<media::Info>& items) {
  auto m = std::make_shared<server::MetaMap>();
  for (const media::Info& i : items) {
    const std::string key = i.Show.empty() ? "movie:" + i.Title + ":" + std::to_string(i.Year) : "show:" + i.Show;
    std::string lower = key;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (m->contains(lower)) continue;
    json::Writer w;
    w.beginObject();
    w.field("cert", "12");
    w.field("genres", std::vector<std::string>{"Drama", "Thriller"});
    w.field("overview", std::string(280, 'o'));
    w.field("poster", "p" + std::to_string(m->size()) + ".jpg");
    w.field("rating", 7.4);
    w.field("title", i.Show.empty() ? i.Title : i.Show);
    w.field("year", i.Year);
    w.endObject();
    m->emplace(lower, w.take());
  }
  return m;
}

// The metadata records written here, as a store that fetches nothing would give them.
class BenchRecords final : public server::MetaRecords {
 public:
  explicit BenchRecords(std::shared_ptr<const server::MetaMap> meta) : meta_(std::move(meta)) {}
  std::shared_ptr<const server::MetaMap> titles() const override { return meta_; }
  std::optional<server::EpisodeFacts> episode(std::string_view, int, int) const override { return std::nullopt; }
  bool working() const override { return false; }
  std::optional<std::pair<std::int64_t, std::int64_t>> syncProgress() const override { return std::nullopt; }
  std::uint64_t generation() const override { return 0; }

 private:
  std::shared_ptr<const server::MetaMap> meta_;
};

std::unique_ptr<server::Server> makeServer(const fs::path& data, const fs::path& media, const BenchRecords& meta) {
  server::Config cfg;
  cfg.MediaDirs = std::vector<std::string>{media.string()};
  server::ServerParts parts;
  parts.library.meta = &meta;
  auto s = server::Server::create(data.string(), "CP1255", 0, web::Files::embedded(), cfg, std::move(parts));
  if (!s) return nullptr;
  return std::move(*s);
}

// Moves the first item's saved position: the next answer must be built again.
void bump(server::Server& s, const std::string& id) {
  (void)s.viewers().changeData([&](profiles::UserData& d) {
    d.progress[""][id].pos += 1;
    d.progress[""][id].updated += 1;
    return true;
  });
}

// ---- The server's process ----

[[noreturn]] void serve(const fs::path& data, const fs::path& media, std::shared_ptr<const server::MetaMap> meta,
                        const std::string& bumpID, int report) {
  limitHeapArenas();  // as the program's entry does
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);
  const BenchRecords records(std::move(meta));
  auto s = makeServer(data, media, records);
  auto l = http::Listener::bind("127.0.0.1:0");
  if (!s || !l) _exit(1);
  http::Handler front = s->handler();
  auto srv = http::HttpServer::start(std::move(*l), [&](http::Request& r, http::ResponseWriter& w) {
    if (r.path() == "/bench/bump") {
      bump(*s, bumpID);
      (void)w.write("ok");
      return;
    }
    if (r.path() == "/bench/heap") {  // the heap's account, into the file the query names
      if (FILE* f = std::fopen(r.query("to").c_str(), "w")) {
        malloc_info(0, f);
        std::fclose(f);
      }
      (void)w.write("ok");
      return;
    }
    if (r.path() == "/bench/touch") {  // the index changes (the same roots set again)
      s->library().SetRoots(s->library().Roots());
      (void)w.write("ok");
      return;
    }
    front(r, w);
  });
  if (!srv) _exit(1);
  const std::string addr = (*srv)->address() + "\n";
  (void)!::write(report, addr.data(), addr.size());
  ::close(report);
  int sig = 0;
  sigwait(&quit, &sig);
  (*srv)->stop();
  _exit(0);
}

// ---- A plain HTTP/1.1 client on one kept-alive connection ----

class Conn {
 public:
  explicit Conn(const std::string& addr) {
    const auto colon = addr.rfind(':');
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(std::stoi(addr.substr(colon + 1))));
    inet_pton(AF_INET, addr.substr(0, colon).c_str(), &sa.sin_addr);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
    host_ = addr;
  }
  ~Conn() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  struct Reply {
    int status = 0;
    std::string etag;
    std::size_t bodyBytes = 0;
  };

  std::optional<Reply> get(const std::string& target, const std::string& tag = "", const char* method = "GET",
                           bool gzip = false) {
    std::string req = std::string(method) + " " + target + " HTTP/1.1\r\nHost: " + host_ + "\r\n";
    if (!tag.empty()) req += "If-None-Match: " + tag + "\r\n";
    if (gzip) req += "Accept-Encoding: gzip, deflate, br\r\n";
    req += "\r\n";
    if (!sendAll(req)) return std::nullopt;
    Reply rep;
    std::size_t end;
    while ((end = buf_.find("\r\n\r\n", at_)) == std::string::npos) {
      if (!more()) return std::nullopt;
    }
    const std::string head = buf_.substr(at_, end - at_);
    at_ = end + 4;
    rep.status = std::atoi(head.c_str() + 9);
    std::optional<std::size_t> length;
    bool chunked = false;
    std::size_t line = head.find("\r\n");
    while (line != std::string::npos) {
      const std::size_t next = head.find("\r\n", line + 2);
      std::string field = head.substr(line + 2, next == std::string::npos ? std::string::npos : next - line - 2);
      std::string lower = field;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      if (lower.starts_with("content-length:")) length = std::stoull(field.substr(15));
      if (lower.starts_with("transfer-encoding:") && lower.find("chunked") != std::string::npos) chunked = true;
      if (lower.starts_with("etag:")) rep.etag = field.substr(field.find_first_not_of(' ', 5));
      line = next;
    }
    if (rep.status == 304 || rep.status == 204) return rep;
    if (chunked) {
      for (;;) {
        std::size_t eol;
        while ((eol = buf_.find("\r\n", at_)) == std::string::npos) {
          if (!more()) return std::nullopt;
        }
        const std::size_t size = std::stoull(buf_.substr(at_, eol - at_), nullptr, 16);
        at_ = eol + 2;
        if (!need(size + 2)) return std::nullopt;
        at_ += size + 2;
        rep.bodyBytes += size;
        if (size == 0) break;
      }
    } else if (length) {
      if (!need(*length)) return std::nullopt;
      at_ += *length;
      rep.bodyBytes = *length;
    }
    return rep;
  }

 private:
  bool sendAll(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  bool more() {
    if (at_ > 0 && at_ == buf_.size()) {
      buf_.clear();
      at_ = 0;
    } else if (at_ > (1u << 20)) {
      buf_.erase(0, at_);
      at_ = 0;
    }
    char chunk[256 * 1024];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  bool need(std::size_t n) {
    while (buf_.size() - at_ < n) {
      if (!more()) return false;
    }
    return true;
  }

  int fd_ = -1;
  std::string host_;
  std::string buf_;
  std::size_t at_ = 0;
};

// Takes an answer and drops it, as a client that reads fast enough would.
class DiscardWriter final : public http::ResponseWriter {
 public:
  http::Headers& header() override { return headers_; }
  void writeHeader(int status) override {
    if (status_ == 0) status_ = status;
  }
  Result<void> write(std::string_view) override {
    writeHeader(200);
    return {};
  }
  Result<void> flush() override { return {}; }
  int status() const override { return status_; }

 private:
  http::Headers headers_;
  int status_ = 0;
};

// The process's mappings from /proc smaps: copied whole to DIR/smaps, and summed by kind
// (the heap, anonymous mappings by size, the rest) to standard error, resident KiB.
void dumpMappings(pid_t pid, const fs::path& dir) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::stringstream whole;
  whole << in.rdbuf();
  std::ofstream(dir / "smaps") << whole.str();
  std::string line, name;
  long size = 0;
  std::vector<std::pair<long, std::string>> anon;  // resident KiB, the mapping's size
  long heap = 0, files = 0, other = 0;
  while (std::getline(whole, line)) {
    if (line.find('-') < line.find(' ') && line.find(' ') != std::string::npos &&
        std::isxdigit(static_cast<unsigned char>(line[0]))) {
      const auto dash = line.find('-'), space = line.find(' ');
      size = static_cast<long>((std::stoul(line.substr(dash + 1, space - dash - 1), nullptr, 16) -
                                std::stoul(line.substr(0, dash), nullptr, 16)) / 1024);
      std::istringstream fields(line);
      std::string f;
      name.clear();
      for (int i = 0; i < 5 && fields >> f; ++i) {
      }
      std::getline(fields >> std::ws, name);
    } else if (line.starts_with("Rss:")) {
      const long rss = std::atol(line.c_str() + 4);
      if (name == "[heap]") {
        heap += rss;
      } else if (name.empty()) {
        anon.emplace_back(rss, std::to_string(size) + " KiB mapped");
      } else if (name.starts_with('/')) {
        files += rss;
      } else {
        other += rss;
      }
    }
  }
  std::sort(anon.rbegin(), anon.rend());
  long anonAll = 0;
  for (const auto& a : anon) anonAll += a.first;
  std::fprintf(stderr, "server mappings, resident: heap %ld KiB, anonymous %ld KiB, files %ld KiB, other %ld KiB\n",
               heap, anonAll, files, other);
  for (std::size_t i = 0; i < anon.size() && i < 24; ++i) {
    std::fprintf(stderr, "  anonymous %8ld KiB resident of %s\n", anon[i].first, anon[i].second.c_str());
  }
}

long statusKiB(pid_t pid, const char* field) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.starts_with(field)) return std::atol(line.c_str() + std::strlen(field));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  // "serve": only the server over the generated index, its address on standard output,
  // until SIGTERM (bench/answer/vs_nginx.sh puts it beside nginx).
  const bool serveOnly = argc == 4 && std::string_view(argv[3]) == "serve";
  if (argc != 5 && !serveOnly) {
    std::fprintf(stderr, "usage: answer_bench WORKDIR ITEMS REPS CLIENTS | answer_bench WORKDIR ITEMS serve\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  const fs::path work = argv[1];
  const int count = std::stoi(argv[2]);
  const int reps = serveOnly ? 0 : std::stoi(argv[3]);
  const int clients = serveOnly ? 0 : std::stoi(argv[4]);
  log::setStandardError(false);

  const fs::path data = work / "data", media = work / "media";
  fs::remove_all(data);
  fs::create_directories(data);
  fs::create_directories(media);
  std::vector<media::Info> items;
  items.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) items.push_back(itemAt(media.string(), i));
  writeIndex((data / "library.v2.json").string(), items);
  auto meta = metaFor(items);
  const std::string bumpID = items.front().ID;
  if (serveOnly) {
    std::vector<media::Info>().swap(items);
    malloc_trim(0);
    serve(data, media, meta, bumpID, STDOUT_FILENO);
  }

  int pipefd[2];
  if (::pipe(pipefd) != 0) return 1;
  const pid_t child = ::fork();
  if (child < 0) return 1;
  if (child == 0) {
    ::close(pipefd[0]);
    // The items this program wrote the index from are no part of the server, which reads
    // the index itself: their tens of megabytes go back to the system first, or the
    // server's figures would count them.
    std::vector<media::Info>().swap(items);
    malloc_trim(0);
    serve(data, media, meta, bumpID, pipefd[1]);
  }
  ::close(pipefd[1]);
  std::string addr;
  char c;
  while (::read(pipefd[0], &c, 1) == 1 && c != '\n') addr.push_back(c);
  ::close(pipefd[0]);
  auto finish = [&](int rc) {
    ::kill(child, SIGTERM);
    int status = 0;
    ::waitpid(child, &status, 0);
    return rc;
  };
  if (addr.empty()) {
    std::fprintf(stderr, "answer_bench: the server did not start\n");
    return finish(1);
  }
  const long startKiB = statusKiB(child, "VmRSS:");

  // ---- One client ----
  Conn one(addr), control(addr);
  if (!one.ok() || !control.ok()) return finish(1);
  auto poll = [](Conn& c, const std::string& target, const std::string& tag, int want,
                 bool gzip = false) -> std::optional<double> {
    const auto t0 = Clock::now();
    auto rep = c.get(target, tag, "GET", gzip);
    const double took = ms(Clock::now() - t0);
    if (!rep || rep->status != want) return std::nullopt;
    return took;
  };
  // `before` (a control route, or "") runs before each timed request.
  auto single = [&](int rounds, const std::string& before, const std::string& target, const std::string& tag,
                    int want, bool gzip = false) -> std::optional<std::vector<double>> {
    std::vector<double> out;
    for (int r = 0; r < rounds; ++r) {
      if (!before.empty()) control.get(before, "", "POST");
      auto took = poll(one, target, tag, want, gzip);
      if (!took) return std::nullopt;
      out.push_back(*took);
    }
    return out;
  };

  const auto t0 = Clock::now();
  auto firstRep = one.get("/api/library");
  const double first = ms(Clock::now() - t0);
  if (!firstRep || firstRep->status != 200) return finish(1);
  const std::size_t answerBytes = firstRep->bodyBytes;
  auto full = single(reps, "/bench/bump", "/api/library", "", 200);
  auto changed = single(reps, "/bench/touch", "/api/library", "", 200);
  auto kept = single(reps, "", "/api/library", "", 200);
  const std::string tag = one.get("/api/library")->etag;
  auto revalidate = single(reps * 10, "", "/api/library", tag, 304);
  auto anchor = single(reps * 10, "", "/api/addresses", "", 200);
  // As a browser asks: with gzip, after a moved position.
  auto fullGz = single(reps, "/bench/bump", "/api/library", "", 200, true);
  const std::size_t gzBytes = one.get("/api/library", "", "GET", true)->bodyBytes;
  if (!full || !changed || !kept || !revalidate || !anchor || !fullGz) {
    std::fprintf(stderr, "answer_bench: a poll failed\n");
    return finish(1);
  }
  const long oneKiB = statusKiB(child, "VmRSS:");

  // ---- Many clients at once ----
  std::vector<std::unique_ptr<Conn>> conns;
  for (int i = 0; i < clients; ++i) {
    conns.push_back(std::make_unique<Conn>(addr));
    if (!conns.back()->ok()) return finish(1);
  }
  // Every client sends its request at the same moment, round after round.
  auto burst = [&](int rounds, const std::string& before, const std::string& target, const std::string& tag,
                   int want, bool gzip = false) -> std::optional<std::vector<double>> {
    std::barrier sync(clients + 1);
    std::atomic<bool> failed{false};
    std::mutex mu;
    std::vector<double> out;
    {
      std::vector<std::jthread> pollers;
      for (int i = 0; i < clients; ++i) {
        pollers.emplace_back([&, i] {
          std::vector<double> mine;
          for (int r = 0; r < rounds; ++r) {
            sync.arrive_and_wait();
            auto took = poll(*conns[static_cast<std::size_t>(i)], target, tag, want, gzip);
            if (took) {
              mine.push_back(*took);
            } else {
              failed = true;
            }
            sync.arrive_and_wait();
          }
          std::lock_guard lock(mu);
          out.insert(out.end(), mine.begin(), mine.end());
        });
      }
      for (int r = 0; r < rounds; ++r) {
        if (!before.empty()) control.get(before, "", "POST");
        sync.arrive_and_wait();
        sync.arrive_and_wait();
      }
    }
    if (failed) return std::nullopt;
    return out;
  };
  auto manyFull = burst(std::max(3, reps / 3), "/bench/bump", "/api/library", "", 200);
  auto manyKept = burst(std::max(3, reps / 3), "", "/api/library", "", 200);
  const std::string manyTag = one.get("/api/library")->etag;
  auto manyRevalidate = burst(reps * 2, "", "/api/library", manyTag, 304);
  auto manyAnchor = burst(reps * 2, "", "/api/addresses", "", 200);
  auto manyFullGz = burst(std::max(3, reps / 3), "/bench/bump", "/api/library", "", 200, true);
  if (!manyFull || !manyKept || !manyRevalidate || !manyAnchor || !manyFullGz) {
    std::fprintf(stderr, "answer_bench: a concurrent poll failed\n");
    return finish(1);
  }
  const long rssKiB = statusKiB(child, "VmRSS:");
  const long peakKiB = statusKiB(child, "VmHWM:");
  if (const char* dir = std::getenv("ANSWER_BENCH_DUMP"); dir != nullptr && *dir != '\0') {
    dumpMappings(child, dir);
    control.get("/bench/heap?to=" + (fs::absolute(dir) / "heap.xml").string(), "", "POST");
  }
  finish(0);

  // ---- The build alone, through the route table in this process: after a moved
  // position, and after a change of the index ----
  std::vector<double> build, changedBuild;
  {
    const BenchRecords records(meta);
    auto s = makeServer(data, media, records);
    if (!s) return 1;
    http::Handler h = s->handler();
    for (int r = 0; r < 2 * (reps + 1); ++r) {
      const bool change = r > reps;
      if (change) {
        s->library().SetRoots(s->library().Roots());
      } else {
        bump(*s, bumpID);
      }
      http::Request::Parts parts;
      parts.method = "GET";
      parts.target = parts.path = "/api/library";
      parts.headers.add("Host", "127.0.0.1");
      parts.remoteAddr = "127.0.0.1:40000";
      http::Request req(std::move(parts), std::make_shared<http::TextBody>(""), {});
      DiscardWriter w;
      const auto t0 = Clock::now();
      h(req, w);
      if (change && r > reps + 1) changedBuild.push_back(ms(Clock::now() - t0));
      if (!change && r > 0) build.push_back(ms(Clock::now() - t0));
      if (w.status() != 200) return 1;
    }
  }

  std::printf(
      "{\"items\":%d,\"reps\":%d,\"clients\":%d,\"answer_bytes\":%zu,\"first_ms\":%.3f,\"full_ms\":%.3f,"
      "\"changed_ms\":%.3f,\"kept_ms\":%.3f,\"revalidate_ms\":%.3f,\"anchor_ms\":%.3f,"
      "\"many_full_ms\":%.3f,\"many_kept_ms\":%.3f,\"many_revalidate_ms\":%.3f,\"many_anchor_ms\":%.3f,"
      "\"build_ms\":%.3f,\"start_kib\":%ld,\"one_kib\":%ld,\"rss_kib\":%ld,\"peak_kib\":%ld,"
      "\"gz_bytes\":%zu,\"full_gz_ms\":%.3f,\"many_full_gz_ms\":%.3f,\"changed_build_ms\":%.3f}\n",
      count, reps, clients, answerBytes, first, median(*full), median(*changed), median(*kept), median(*revalidate),
      median(*anchor), median(*manyFull), median(*manyKept), median(*manyRevalidate), median(*manyAnchor),
      median(build), startKiB, oneKiB, rssKiB, peakKiB, gzBytes, median(*fullGz), median(*manyFullGz),
      median(changedBuild));
  return 0;
}
