// A server with a small library and a film database that answers from tables, for the
// tests of discovery, the wish list and its library index. The features' clock moves
// only when a test says so.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "meta/key.h"
#include "server/history_testing.h"
#include "server/library/refresh_testing.h"
#include "server/seams/null_metadata_sync.h"
#include "server/front/marks.h"
#include "server/seams/clock.h"
#include "server/server.h"
#include "server/settings/settings_testing.h"
#include "server/wishes/discovery_source.h"
#include "server/wishes/wish_store_internal.h"
#include "server/wishes/wishes.h"
#include "support/files.h"
#include "support/http_testing.h"
#include "support/make_server.h"
#include "support/temp_dir.h"

namespace vimbrel::server::testing {

namespace fs = std::filesystem;
using vimbrel::testing::Recorder;
using vimbrel::testing::RequestSpec;

inline constexpr const char* kOwner = "127.0.0.1:40000";
inline constexpr std::int64_t kStartMs = 1'800'000'000'000;

using ::vimbrel::testing::fileText;
using ::vimbrel::testing::writeFile;

// A small JPEG as far as the checks of a picture go: its signature and its end marker.
inline std::string jpeg(std::string_view body = "picture") {
  return std::string("\xFF\xD8\xFF\xE0", 4) + std::string(body) + "\xFF\xD9";
}
inline std::string png() {
  return std::string("\x89PNG\r\n\x1A\n", 8) + "chunks" + std::string("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
}

inline meta::Found found(std::string kind, std::int64_t id, std::string title, int year, std::string poster = "",
                         std::string orig = "") {
  meta::Found f;
  f.kind = std::move(kind);
  f.id = id;
  f.title = std::move(title);
  f.orig = orig.empty() ? f.title : std::move(orig);
  f.year = year;
  f.overview = "About " + f.title;
  f.poster = std::move(poster);
  return f;
}

class Discovery : public ::testing::Test {
 protected:
  vimbrel::testing::TempDir data;
  vimbrel::testing::TempDir root;
  const std::string films = root / "Films";
  std::vector<media::Info> items;

  // The film database: search results by query, details and certifications by
  // "kind:id", pictures by path. A title without a detail is not found (502).
  std::mutex mu;
  std::map<std::string, std::vector<meta::Found>> searches;
  std::map<std::string, meta::FoundDetail> details;
  std::map<std::string, meta::Certification> certs;
  std::map<std::string, std::string> pictures;
  std::vector<std::string> asked;  // "search q|lang", "detail kind:id:lang", "cert kind:id", "picture size path"
  bool failing = false;
  // Stands in for the picture question when set (tests that hold a download).
  std::function<Result<std::string>(const std::string& size, const std::string& path)> picture;
  std::function<void(const std::string& kind, std::int64_t id)> onCert;
  // Runs while a detail is asked (what other requests do meanwhile).
  std::function<void(const std::string& kind, std::int64_t id)> onDetail;
  // The metadata store's identities of the library's titles.
  std::map<std::string, meta::Ident> idents;
  std::atomic<int> identWalks{0};
  std::uint64_t metaGen = 1;

  // The features' clock, both its times moved together by advance().
  const std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
  std::atomic<std::int64_t> elapsedMs{0};
  Config cfg;
  bool builtInKey = true;
  settingstest::FixedKeys builtInKeys{"built-in"};
  // The refresh's ratings step reads no dataset.
  refreshtest::NoRatings noRatings;

  void advance(std::chrono::milliseconds d) { elapsedMs += d.count(); }
  std::int64_t nowMs() const { return kStartMs + elapsedMs.load(); }
  // The features' clock; like the film database below, it outlives the server.
  struct Clock final : server::Clock {
    const std::atomic<std::int64_t>& elapsed;
    std::chrono::steady_clock::time_point start;
    Clock(const std::atomic<std::int64_t>& e, std::chrono::steady_clock::time_point t) : elapsed(e), start(t) {}
    std::int64_t unixMillis() const override { return kStartMs + elapsed.load(); }
    std::chrono::steady_clock::time_point steady() const override {
      return start + std::chrono::milliseconds(elapsed.load());
    }
  };
  Clock clock{elapsedMs, t0};

  // The film database and the metadata store's identities, answering from the tables
  // above.
  struct FilmDatabase final : DiscoverySource {
    Discovery& t;
    explicit FilmDatabase(Discovery& test) : t(test) {}
    Result<std::vector<meta::Found>> search(const std::string& q, const std::string& l,
                                            const std::string& key) override {
      std::lock_guard lock(t.mu);
      t.asked.push_back("search " + q + "|" + l);
      EXPECT_EQ(key, t.cfg.TMDBKey.empty() ? "built-in" : t.cfg.TMDBKey);
      if (t.failing) return fail("search failed");
      auto it = t.searches.find(q);
      return it == t.searches.end() ? std::vector<meta::Found>{} : it->second;
    }
    Result<meta::FoundDetail> detail(const std::string& kind, std::int64_t id, const std::string& l,
                                     const std::string&) override {
      if (t.onDetail) t.onDetail(kind, id);
      std::lock_guard lock(t.mu);
      t.asked.push_back("detail " + kind + ":" + std::to_string(id) + ":" + l);
      auto it = t.details.find(kind + ":" + std::to_string(id));
      if (t.failing || it == t.details.end()) return fail("detail failed");
      return it->second;
    }
    Result<meta::Certification> cert(const std::string& kind, std::int64_t id, const std::string&) override {
      if (t.onCert) t.onCert(kind, id);
      std::lock_guard lock(t.mu);
      t.asked.push_back("cert " + kind + ":" + std::to_string(id));
      auto it = t.certs.find(kind + ":" + std::to_string(id));
      if (t.failing || it == t.certs.end()) return fail("cert failed");
      return it->second;
    }
    Result<std::string> picture(const std::string& size, const std::string& path) override {
      {
        std::lock_guard lock(t.mu);
        t.asked.push_back("picture " + size + " " + path);
      }
      if (t.picture) return t.picture(size, path);
      std::lock_guard lock(t.mu);
      auto it = t.pictures.find(path);
      if (t.failing || it == t.pictures.end()) return fail("picture: 404 Not Found");
      return it->second;
    }
    void idents(const IdentVisitor& visit) override {
      ++t.identWalks;
      for (const auto& [key, ident] : t.idents) visit(key, ident);
    }
    std::uint64_t generation() override { return t.metaGen; }
  };
  FilmDatabase filmDatabase{*this};

  std::unique_ptr<Server> s;
  http::Handler front;

  void SetUp() override {
    fs::create_directories(films);
    cfg.MediaDirs = std::vector<std::string>{films};
  }

  int count(std::string_view prefix) {
    std::lock_guard lock(mu);
    int n = 0;
    for (const std::string& a : asked) n += a.starts_with(prefix);
    return n;
  }

  media::Info& addFilm(const std::string& title, int year) {
    media::Info i;
    i.Path = films + "/" + title + " (" + std::to_string(year) + ").mkv";
    i.ID = media::idFor(i.Path);
    i.Title = title;
    i.Year = year;
    i.Container = "mkv";
    items.push_back(i);
    return items.back();
  }
  media::Info& addEpisode(const std::string& show, int season, int episode) {
    media::Info i;
    i.Path = films + "/" + show + " S0" + std::to_string(season) + "E0" + std::to_string(episode) + ".mkv";
    i.ID = media::idFor(i.Path);
    i.Title = "Episode";
    i.Show = show;
    i.Season = season;
    i.Episode = episode;
    i.Container = "mkv";
    items.push_back(i);
    return items.back();
  }

  void writeLibrary() { historytest::writeIndex(data / "library.v2.json", items); }

  Server::Parts parts() {
    Server::Parts p;
    p.clock = &clock;
    if (builtInKey) p.keys = &builtInKeys;
    p.discovery = &filmDatabase;
    p.refresh.metadata = &nullMetadataSync();
    p.refresh.ratings = &noRatings;
    return p;
  }

  void start() {
    front = {};
    s.reset();
    writeLibrary();
    s = ::vimbrel::testing::makeServer(data.path(), cfg, parts());
    ASSERT_TRUE(s);
    front = s->handler();
  }

  // A detail of a title, registered with the film database.
  meta::FoundDetail& addDetail(std::string kind, std::int64_t id, std::string title, int year, std::string cert,
                               int age) {
    meta::FoundDetail d;
    static_cast<meta::Found&>(d) = found(kind, id, title, year, "/p" + std::to_string(id) + "x.jpg");
    d.backdrop = "/b" + std::to_string(id) + "x.jpg";
    d.titleEn = title;
    d.genres = {"Drama"};
    d.cert = std::move(cert);
    d.age = age;
    d.trailer = "tr" + std::to_string(id);
    d.released = std::to_string(year) + "-01-01";
    std::lock_guard lock(mu);
    certs[kind + ":" + std::to_string(id)] = {d.cert, d.age};
    return details[kind + ":" + std::to_string(id)] = d;
  }

  Recorder call(std::string method, std::string target, std::string body = "", std::string remote = kOwner,
                std::vector<std::pair<std::string, std::string>> headers = {}) {
    return vimbrel::testing::callFront(front, std::move(method), std::move(target), std::move(body), std::move(remote),
                                        std::move(headers));
  }

  // A request of a guest device, straight to the route table.
  Recorder asGuest(std::string method, std::string target, std::string body = "") {
    http::Request req = vimbrel::testing::makeRequest(RequestSpec{
        .method = std::move(method), .target = std::move(target), .body = std::move(body)});
    req.setMark(guestKey, devices::PairedDevice{.name = "guest", .guest = true, .id = "g1"});
    Recorder rec;
    s->routes()(req, rec);
    return rec;
  }

  struct Viewer {
    std::string id;
    std::string token;
    std::string remote;
  };
  // The session of the adult profile the owner makes profiles as, once a test set it: while
  // a profile has an age level, a request that names none makes only profiles that strict.
  std::string ownerToken;
  Viewer profile(const std::string& name, const std::string& level, const std::string& remote) {
    auto chosen = vimbrel::testing::chooseNewProfile(front, name, level, ownerToken);
    return {chosen.id, chosen.token, remote};
  }
  Recorder as(const Viewer& v, std::string method, std::string target, std::string body = "") {
    return call(std::move(method), std::move(target), std::move(body), v.remote, {{"X-Vimbrel-Profile", v.token}});
  }

  std::string wishlistFile() { return fileText(data / "wishlist.json"); }
};

}  // namespace vimbrel::server::testing
