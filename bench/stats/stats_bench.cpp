// The viewing statistics over a long history of one profile:
//   load      the server's start over the data folder (watched.json and userdata.json read);
//   range     GET /api/stats for every range, through the real listener on 127.0.0.1 (a
//             new connection per request, as a page's fetch may make), and the same through
//             the whole front in this process without a socket;
//   raw       GET /api/stats without a range;
//   flush     the flush of the whole history to watched.json (encode and atomic write).
// The history is made by recording EVENTS counted stretches of 30 to 90 seconds, the way
// progress reports feed it, over the last three years: a few titles an evening, a film or
// some episodes of a series; the user data's days and titles hold the same seconds, and
// every item played has a saved position. A library of ITEMS items (films and episodes)
// is written as its index file; every title has a metadata record with genres.
// Prints one JSON object; bench/stats/run.sh turns it into a markdown section.
//   stats_bench WORKDIR EVENTS ITEMS REPS
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "http/server.h"
#include "json/json.h"
#include "log/log.h"
#include "media/library.h"
#include "meta/key.h"
#include "profiles/userdata.h"
#include "server/history/history.h"
#include "server/history/title_records.h"
#include "server/history/watched.h"
#include "server/server.h"
#include "common/loopback.h"
#include "common/measure.h"
#include "support/library_index.h"

using namespace vimbrel;
namespace fs = std::filesystem;
using bench::Clock;

namespace {

using bench::DiscardWriter;
using bench::ms;
using bench::quantile;
using CacheEntry = testing::IndexEntry;

const char* const kGenres[] = {"Drama", "Comedy", "Thriller", "Science Fiction", "Documentary", "Animation",
                               "Crime", "Family", "Horror", "Romance"};

// Every title has a record: its name from the key, a poster and two genres.
class MadeRecords final : public server::TitleRecords {
 public:
  std::optional<server::TitleFacts> factsOf(std::string_view key) const override {
    const std::size_t h = std::hash<std::string_view>{}(key);
    return server::TitleFacts{std::string(key.substr(key.find(':') + 1)), "", "poster.jpg",
                              {kGenres[h % 10], kGenres[(h / 10) % 10]}};
  }
};

// Films and the episodes of series, half and half.
std::vector<media::Info> makeLibrary(const std::string& root, int count) {
  std::vector<media::Info> items;
  for (int i = 0; i < count; ++i) {
    media::Info it;
    if (i % 2 == 0) {
      const int film = i / 2;
      it.Title = "Film Number " + std::to_string(film);
      it.Year = 1950 + film % 70;
      it.Path = root + "/films/" + it.Title + " (" + std::to_string(it.Year) + ").mkv";
      it.Duration = 5400 + film % 3000;
    } else {
      const int n = i / 2;
      const int show = n / 20;
      it.Show = "Series Number " + std::to_string(show);
      it.Season = 1 + (n % 20) / 10;
      it.Episode = 1 + n % 10;
      it.Title = "Episode " + std::to_string(it.Episode);
      it.Path = root + "/shows/" + it.Show + "/S" + std::to_string(it.Season) + "E" + std::to_string(it.Episode) + ".mkv";
      it.Duration = 2400 + n % 900;
    }
    it.ID = media::idFor(it.Path);
    it.Folder = fs::path(it.Path).parent_path().filename().string();
    it.Container = "mkv";
    items.push_back(std::move(it));
  }
  return items;
}

std::string localDate(std::int64_t unix) {
  const time_t t = static_cast<time_t>(unix);
  struct tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: stats_bench WORKDIR EVENTS ITEMS REPS\n");
    return 2;
  }
  const std::string work = argv[1];
  const int events = std::atoi(argv[2]);
  const int itemCount = std::atoi(argv[3]);
  const int reps = std::atoi(argv[4]);
  log::setStandardError(false);

  const std::string media = work + "/media";
  const std::string data = work + "/data";
  fs::create_directories(media + "/films");
  fs::create_directories(media + "/shows");
  fs::create_directories(data);

  const std::vector<media::Info> items = makeLibrary(media, itemCount);
  {
    std::vector<CacheEntry> entries;
    for (const auto& i : items) entries.push_back({i.Path, i});
    std::ofstream(data + "/library.v2.json") << *json::encode(entries);
  }

  // ---- The history ----
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  constexpr std::int64_t kSpan = 3 * 365 * 86400;
  std::mt19937 random(2110);
  server::WatchedData history;
  profiles::UserData user;
  user.list[""];
  auto& positions = user.progress[""];
  int recorded = 0;
  // Evenings one after the other from three years ago; a history longer than that goes
  // round again, adding titles to the same days.
  for (std::int64_t evening = 0; recorded < events; ++evening) {
    std::int64_t t = now - kSpan + (evening % (kSpan / 86400)) * 86400 + 19 * 3600;
    // A film, or episodes of one series one after the other.
    const std::size_t at = random() % items.size();
    const int stretches = 20 + static_cast<int>(random() % 140);
    for (int k = 0; k < stretches && recorded < events; ++k) {
      const media::Info& item = items[items[at].Show.empty() ? at : (at + 2 * static_cast<std::size_t>(k / 30)) % items.size()];
      const double step = 30 + static_cast<double>(random() % 61);
      t += static_cast<std::int64_t>(step);
      const std::string key = meta::Key(item);
      server::recordWatched(history, "", key, t, step);
      user.days[""][localDate(t)] += step;
      user.titles[""][key] += step;
      positions[item.ID] = profiles::Position{std::min(item.Duration, 60.0 + step * k), t};
      ++recorded;
    }
  }
  std::size_t days = 0, entries = 0;
  for (const auto& [date, day] : history.profiles[""]) {
    ++days;
    entries += day.s.size();
  }
  const std::string watchedText = *json::encode(history);
  std::ofstream(data + "/watched.json") << watchedText;
  std::ofstream(data + "/userdata.json") << *json::encode(user);

  // ---- The server ----
  server::Server::Parts parts;
  const MadeRecords records;
  parts.titleRecords = &records;
  parts.watchedFlushAfter = std::chrono::hours(1);
  server::Config cfg;
  cfg.MediaDirs = std::vector<std::string>{media};
  const auto t0 = Clock::now();
  auto made = server::Server::create(data, "CP1255", 0, web::Files::embedded(), cfg, std::move(parts));
  if (!made) {
    std::fprintf(stderr, "server: %s\n", made.error().message().c_str());
    return 1;
  }
  const double loadMs = ms(Clock::now() - t0);
  server::Server& s = **made;
  if (s.library().Size() != items.size()) {
    std::fprintf(stderr, "the library holds %zu items of %zu\n", s.library().Size(), items.size());
    return 1;
  }

  auto listener = http::Listener::bind("127.0.0.1:0");
  if (!listener) return 1;
  const int port = listener->port();
  auto serving = http::HttpServer::start(std::move(*listener), s.handler(), http::ServerOptions{});
  if (!serving) return 1;
  http::Handler front = s.handler();

  const std::string lastYear = std::to_string(std::atoi(localDate(now).substr(0, 4).c_str()) - 1);
  const std::vector<std::pair<std::string, std::string>> ranges = {
      {"week", "?range=week"}, {"month", "?range=month"}, {"year", "?range=year"},
      {"last_year", "?range=year&year=" + lastYear}, {"all", "?range=all"}, {"raw", ""}};

  std::string out = "{";
  out += "\"events\":" + std::to_string(recorded) + ",\"items\":" + std::to_string(items.size()) +
         ",\"reps\":" + std::to_string(reps) + ",\"days\":" + std::to_string(days) +
         ",\"day_titles\":" + std::to_string(entries) + ",\"watched_bytes\":" + std::to_string(watchedText.size()) +
         ",\"positions\":" + std::to_string(positions.size()) + ",\"load_ms\":" + std::to_string(loadMs);
  for (const auto& [name, query] : ranges) {
    std::vector<double> wire, inproc;
    std::size_t bytes = 0;
    for (int r = 0; r < reps + 1; ++r) {
      const auto a = Clock::now();
      const int status = bench::fetch(port, "/api/stats" + query, bytes);
      if (status != 200) {
        std::fprintf(stderr, "%s: status %d\n", name.c_str(), status);
        return 1;
      }
      if (r > 0) wire.push_back(ms(Clock::now() - a));

      http::Request::Parts p;
      p.method = "GET";
      p.target = "/api/stats" + query;
      p.path = "/api/stats";
      p.rawQuery = query.empty() ? "" : query.substr(1);
      p.headers.add("Host", "127.0.0.1");
      p.remoteAddr = "127.0.0.1:40000";
      http::Request req(std::move(p), std::make_shared<http::TextBody>(""), {});
      DiscardWriter w;
      const auto b = Clock::now();
      front(req, w);
      if (r > 0) inproc.push_back(ms(Clock::now() - b));
      if (w.status() != 200) return 1;
    }
    out += ",\"" + name + "\":{\"median_ms\":" + std::to_string(quantile(wire, 0.5)) +
           ",\"p90_ms\":" + std::to_string(quantile(wire, 0.9)) +
           ",\"inproc_median_ms\":" + std::to_string(quantile(inproc, 0.5)) + ",\"bytes\":" + std::to_string(bytes) +
           "}";
  }

  // The flush of the whole history: one more stretch makes it unsaved.
  std::vector<double> flush;
  for (int r = 0; r < reps; ++r) {
    s.viewers().readData([&](const profiles::UserData&) {
      s.history().noteWatched("", meta::Key(items[0]), now, 1);
      return 0;
    });
    const auto a = Clock::now();
    s.history().flush();
    flush.push_back(ms(Clock::now() - a));
  }
  out += ",\"flush_ms\":" + std::to_string(quantile(flush, 0.5)) + "}";
  std::printf("%s\n", out.c_str());
  (*serving)->stop();
  return 0;
}
