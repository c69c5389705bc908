// Stand-ins of the film and series databases for the matching tests: a small catalogue
// of films and series, canned search answers, and a metadata component pointed at both. Searches the
// tests did not set up answer as the databases do for an unknown title (no hits, or 404
// for the single search).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "meta/lookup_rules_testing.h"
#include "meta/metadata.h"
#include "support/fake_service.h"
#include "support/meta_timing.h"
#include "support/temp_dir.h"

namespace vimbrel::meta::testfakes {

using testing::FakeService;

inline std::string jsonText(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

inline FakeService::Answer jsonAnswer(std::string body, int status = 200) {
  FakeService::Answer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

struct Film {
  std::string title;
  std::string date;
  std::string original;
};

struct Series {
  std::string name;
  std::string premiered;
  std::string country;      // of the network
  bool webChannel = false;  // the country is the web channel's, the network is null
};

// How the component is made: where meta.json is ("" for the test folder's), what bounds
// each request, and the jobs' look-ups (none: the online ones).
struct Setup {
  std::string path;
  std::chrono::milliseconds requestTime{std::chrono::seconds(20)};
  Lookups* lookups = nullptr;
};

class Databases {
 public:
  explicit Databases(Setup setup = {}) : tmdb(FakeService::start()), tvmaze(FakeService::start()) {
    Bases b;
    b.tmdb = tmdb->base() + "/3";
    b.tmdbImage = tmdb->base() + "/t/p";
    b.tvmaze = tvmaze->base();
    b.wikipedia = tmdb->base() + "/wiki";
    b.wikidata = tmdb->base() + "/wikidata";
    store = std::make_unique<Metadata>(setup.path.empty() ? dir / "meta.json" : setup.path, dir / "art", b,
                                       StandIns{.clock = &clockOf, .pause = &pauses, .lookups = setup.lookups},
                                       rules.rules(), net::Client(setup.requestTime));
    tmdb->route([this](const FakeService::Request& r) { return answerTmdb(r); });
    tvmaze->route([this](const FakeService::Request& r) { return answerTvmaze(r); });
  }
  // The services stop first: their routes read the catalogue below.
  ~Databases() {
    tmdb.reset();
    tvmaze.reset();
  }
  Databases(const Databases&) = delete;
  Databases& operator=(const Databases&) = delete;

  // --- the film database -------------------------------------------------------------
  void film(std::int64_t id, Film f) {
    std::lock_guard lock(mu);
    films[id] = std::move(f);
  }
  // The hits of a search for `query` with `year` (0 = asked without a year).
  void search(const std::string& query, int year, std::vector<std::int64_t> ids) {
    std::lock_guard lock(mu);
    searches[{query, year}] = std::move(ids);
  }
  // A raw answer for a search, for answers that are broken.
  void searchAnswer(const std::string& query, int year, FakeService::Answer a) {
    std::lock_guard lock(mu);
    rawSearches[{query, year}] = std::move(a);
  }
  // The film searches made, in order: the query and the year (0 when sent without one).
  std::vector<std::pair<std::string, int>> filmSearches() const {
    std::vector<std::pair<std::string, int>> out;
    for (const auto& r : tmdb->logged("/3/search/movie"))
      out.emplace_back(r.q("query"), r.has("year") ? std::stoi(r.q("year")) : 0);
    return out;
  }
  std::vector<std::string> filmFetches() const {
    std::vector<std::string> out;
    for (const auto& r : tmdb->logged("/3/movie/")) out.push_back(r.path);
    return out;
  }

  // --- the series database -----------------------------------------------------------
  void series(std::int64_t id, Series s) {
    std::lock_guard lock(mu);
    shows[id] = std::move(s);
  }
  void single(const std::string& q, std::int64_t id) {
    std::lock_guard lock(mu);
    singles[q] = id;
  }
  void listed(const std::string& q, std::vector<std::int64_t> ids) {
    std::lock_guard lock(mu);
    lists[q] = std::move(ids);
  }
  // The series requests made, in order, as "single:q", "list:q" or "show:id"
  // (the pictures request of each series record is left out).
  std::vector<std::string> seriesRequests() const {
    std::vector<std::string> out;
    for (const auto& r : tvmaze->log()) {
      if (r.path == "/singlesearch/shows") out.push_back("single:" + r.q("q"));
      else if (r.path == "/search/shows") out.push_back("list:" + r.q("q"));
      else if (r.path.starts_with("/shows/") && !r.path.ends_with("/images")) out.push_back("show:" + r.path.substr(7));
    }
    return out;
  }

  std::vector<std::chrono::milliseconds> pausesMade() { return pauses.made(); }

  std::unique_ptr<FakeService> tmdb;
  std::unique_ptr<FakeService> tvmaze;
  testing::TempDir dir;
  std::int64_t clock = 1'700'000'000;
  testing::MetaClock<std::int64_t> clockOf{clock};
  testing::NotedPauses pauses;
  // The component's lookup rules, which a test fills before it asks.
  TestLookupRules rules;
  std::unique_ptr<Metadata> store;

 private:
  std::string hitJSON(std::int64_t id, const Film& f) const {
    return "{\"id\":" + std::to_string(id) + ",\"title\":" + jsonText(f.title) +
           ",\"original_title\":" + jsonText(f.original.empty() ? f.title : f.original) +
           ",\"release_date\":" + jsonText(f.date) + "}";
  }
  std::string showJSON(std::int64_t id, const Series& s) const {
    return "{\"id\":" + std::to_string(id) + ",\"name\":" + jsonText(s.name) + ",\"premiered\":" + jsonText(s.premiered) +
           ",\"_embedded\":{\"episodes\":[{\"season\":1,\"number\":1,\"name\":\"Pilot\",\"airdate\":" +
           jsonText(s.premiered) + "}],\"cast\":[]}}";
  }
  std::string listHitJSON(std::int64_t id, const Series& s) const {
    const std::string country = "{\"country\":{\"code\":" + jsonText(s.country) + "}}";
    return "{\"score\":0.9,\"show\":{\"id\":" + std::to_string(id) + ",\"name\":" + jsonText(s.name) +
           ",\"premiered\":" + jsonText(s.premiered) + ",\"network\":" + (s.webChannel ? "null" : country) +
           ",\"webChannel\":" + (s.webChannel ? country : "null") + "}}";
  }

  std::optional<FakeService::Answer> answerTmdb(const FakeService::Request& r) {
    std::lock_guard lock(mu);
    if (r.path == "/3/search/movie") {
      const std::pair<std::string, int> k{r.q("query"), r.has("year") ? std::stoi(r.q("year")) : 0};
      if (auto raw = rawSearches.find(k); raw != rawSearches.end()) return raw->second;
      std::string body = "{\"page\":1,\"results\":[";
      if (auto it = searches.find(k); it != searches.end()) {
        bool first = true;
        for (auto id : it->second) {
          if (!first) body += ",";
          first = false;
          body += hitJSON(id, films.at(id));
        }
      }
      return jsonAnswer(body + "]}");
    }
    if (r.path.starts_with("/3/movie/")) {
      const auto id = std::stoll(r.path.substr(9));
      const auto it = films.find(id);
      if (it == films.end()) return jsonAnswer("{\"status_code\":34}", 404);
      return jsonAnswer("{\"id\":" + std::to_string(id) + ",\"title\":" + jsonText(it->second.title) +
                        ",\"release_date\":" + jsonText(it->second.date) + ",\"overview\":\"o\"}");
    }
    return std::nullopt;
  }

  std::optional<FakeService::Answer> answerTvmaze(const FakeService::Request& r) {
    std::lock_guard lock(mu);
    if (r.path == "/singlesearch/shows") {
      const auto it = singles.find(r.q("q"));
      if (it == singles.end()) return jsonAnswer("{\"name\":\"Not Found\",\"status\":404}", 404);
      return jsonAnswer(showJSON(it->second, shows.at(it->second)));
    }
    if (r.path == "/search/shows") {
      std::string body = "[";
      if (auto it = lists.find(r.q("q")); it != lists.end()) {
        bool first = true;
        for (auto id : it->second) {
          if (!first) body += ",";
          first = false;
          body += listHitJSON(id, shows.at(id));
        }
      }
      return jsonAnswer(body + "]");
    }
    if (r.path.starts_with("/shows/")) {
      if (r.path.ends_with("/images")) return jsonAnswer("[]");
      const auto id = std::stoll(r.path.substr(7));
      const auto it = shows.find(id);
      if (it == shows.end()) return jsonAnswer("{}", 404);
      return jsonAnswer(showJSON(id, it->second));
    }
    return std::nullopt;
  }

  std::mutex mu;
  std::map<std::int64_t, Film> films;
  std::map<std::pair<std::string, int>, std::vector<std::int64_t>> searches;
  std::map<std::pair<std::string, int>, FakeService::Answer> rawSearches;
  std::map<std::int64_t, Series> shows;
  std::map<std::string, std::int64_t> singles;
  std::map<std::string, std::vector<std::int64_t>> lists;
};

}  // namespace vimbrel::meta::testfakes
