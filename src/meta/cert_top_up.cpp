// The certification top-up (jobs.h): the records without a certification yet are given
// one from the film database, a few titles a run in the background.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <set>

#include "log/log.h"
#include "meta/jobs.h"

namespace vimbrel::meta {

namespace {

// A title without a label is asked again this long after its last attempt.
constexpr std::int64_t certRetry = 30 * 24 * 3600;

struct Job {
  std::string key;
  std::string imdb;
  std::int64_t tmdb = 0;
  bool show = false;
  std::string title;
  int year = 0;
};

// Clears the flag when the run ends, however it ends.
struct FlagRelease {
  std::atomic<bool>& flag;
  ~FlagRelease() { flag.store(false); }
};

}  // namespace

int Jobs::topUpCerts(const std::string& tmdbKey, int n) {
  if (tmdbKey.empty() || n <= 0 || syncing_.load()) return 0;
  bool expected = false;
  if (!toppingUp_.compare_exchange_strong(expected, true)) return 0;
  FlagRelease release{toppingUp_};

  const std::int64_t started = clock_.now();

  std::vector<Job> jobs;
  const std::set<std::string> home = notes_.homeKeys();
  records_.read([&](const Records& items) {
    // The walk starts at a random record: a title whose request keeps failing ends every
    // run, and a fixed order would put it first each time and starve all the others.
    std::size_t start = 0;
    if (!items.empty()) {
      static std::mutex rngMu;
      static std::minstd_rand rng(std::random_device{}());
      std::lock_guard g(rngMu);
      start = std::uniform_int_distribution<std::size_t>(0, items.size() - 1)(rng);
    }
    auto it = items.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(start));
    for (std::size_t seen = 0; seen < items.size(); ++seen, ++it) {
      if (it == items.end()) it = items.begin();
      const auto& [key, m] = *it;
      if (m.missing || home.contains(key) || !m.cert.empty()) continue;
      if (started - m.certAt < certRetry) continue;
      Job job;
      job.key = key;
      if (key.starts_with("movie:") && m.source == "tmdb") {
        job.tmdb = m.tmdb != 0 ? m.tmdb : m.pinned;
        job.imdb = m.imdb;
        if (job.tmdb == 0 && job.imdb.empty()) continue;
      } else if (key.starts_with("show:")) {
        job.show = true;
        job.title = m.title;
        job.year = m.year;
      } else {
        continue;  // a film the encyclopedia described: the film database does not know it
      }
      jobs.push_back(std::move(job));
    }
  });
  // The lookup switch is the server's and takes its locks: asked with none of ours held.
  std::erase_if(jobs, [&](const Job& j) { return !rules_.gate.lookupAllowed(j.key); });
  if (jobs.size() > static_cast<std::size_t>(n)) jobs.resize(static_cast<std::size_t>(n));

  int handled = 0;
  for (const Job& job : jobs) {
    Certification found;
    std::int64_t foundID = 0;
    Result<void> asked;
    if (job.show) {
      auto c = films_.seriesCert(job.title, job.year, tmdbKey);
      if (c) {
        found = *c;
      } else {
        asked = std::unexpected(c.error());
      }
    } else {
      std::int64_t id = job.tmdb;
      if (id == 0) {
        // The film-database id of a film known by its IMDb id alone; 0 when none is listed.
        auto got = films_.filmOfImdb(job.imdb, tmdbKey);
        if (got) {
          id = *got;
        } else {
          asked = std::unexpected(got.error());
        }
        foundID = id;
      }
      if (asked && id != 0) {
        auto releases = films_.releaseDates(id, tmdbKey);
        if (releases) {
          found = cert(*releases);
        } else {
          asked = std::unexpected(releases.error());
        }
      }
    }
    if (!asked) {
      if (!asked.error().is(errNotFound())) {
        log::logf("age rating %s: %v", job.key, asked.error());
        break;
      }
      found = {};  // the database does not know the title: no label, asked again later
    }
    const std::int64_t certAt = clock_.now();
    bool stored = false;
    records_.change([&](Records& items) {
      auto it = items.find(job.key);
      if (it != items.end() && it->second.cert.empty()) {
        Meta& m = it->second;
        m.cert = found.label;
        m.age = found.age;
        m.certAt = certAt;
        if (foundID != 0 && m.tmdb == 0) m.tmdb = foundID;
        stored = true;
      }
    });
    if (stored) records_.noteChange();
    ++handled;
    pause_.pause(std::chrono::milliseconds(200));
  }
  if (!jobs.empty()) {
    if (auto saved = records_.save(); !saved) log::logf("save metadata: %v", saved.error());
  }
  return handled;
}

}  // namespace vimbrel::meta
