// Hebrew titles and overviews (jobs.h): the film database is asked, by IMDb id, for the
// Hebrew names of the records that have none yet, one title at a time in the background,
// so that pages in Hebrew can show them.
//
// The first failing request ends a run (the database is likely unreachable, and every
// further title would fail too). A title whose request fails for good would then end
// every run at the same place, since the records are walked in the store's fixed key
// order; so the keys that failed are remembered and asked after every other title.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "log/log.h"
#include "meta/jobs.h"
#include "meta/text.h"

namespace vimbrel::meta {

namespace {

constexpr int saveEvery = 40;
constexpr std::chrono::milliseconds betweenTitles{120};

struct Release {
  std::atomic<bool>& flag;
  ~Release() { flag.store(false); }
};

struct Choice {
  std::string key;
  std::string imdb;
  std::uint64_t failedAt = 0;  // 0: did not fail last time
};

}  // namespace

void Jobs::localize(const std::string& tmdbKey) {
  if (tmdbKey.empty()) return;
  bool expected = false;
  if (!localizing_.compare_exchange_strong(expected, true)) return;
  Release release{localizing_};

  std::vector<Choice> chosen;
  const std::map<std::string, std::uint64_t> hebrewFailed = notes_.hebrewFailures();
  const std::int64_t t = clock_.now();
  records_.read([&](const Records& items) {
    for (const auto& [key, m] : items) {
      if (m.missing || m.imdb.empty()) continue;
      const Local& he = m.he;
      const bool never = he.tried == 0 && he.title.empty() && he.overview.empty();
      const bool again = he.title.empty() && he.overview.empty() && t - he.tried > retryHebrew;
      if (!never && !again) continue;
      auto f = hebrewFailed.find(key);
      chosen.push_back({key, m.imdb, f == hebrewFailed.end() ? 0 : f->second});
    }
  });
  // The lookup switch is the server's and takes its locks: asked with none of ours held.
  std::erase_if(chosen, [&](const Choice& c) { return !rules_.gate.lookupAllowed(c.key); });
  // Those that never failed first, then the failed ones, the longest ago first.
  std::stable_sort(chosen.begin(), chosen.end(),
                   [](const Choice& a, const Choice& b) { return a.failedAt < b.failedAt; });

  int found = 0;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    const Choice& c = chosen[i];
    auto answer = films_.hebrewNames(c.imdb, tmdbKey);
    if (!answer) {
      log::logf("hebrew %s: %v", c.key, answer.error());
      notes_.noteHebrewFailure(c.key);
      break;
    }
    Local he;
    he.tried = clock_.now();
    if (!answer->movieResults.empty()) {
      he.title = answer->movieResults.front().title;
      he.overview = answer->movieResults.front().overview;
    } else if (!answer->tvResults.empty()) {
      he.title = answer->tvResults.front().name;
      he.overview = answer->tvResults.front().overview;
    }
    if (!hasHebrew(he.title)) he.title.clear();
    if (!hasHebrew(he.overview)) he.overview.clear();
    if (!he.title.empty() || !he.overview.empty()) ++found;
    notes_.clearHebrewFailure(c.key);
    records_.change([&](Records& items) {
      auto it = items.find(c.key);
      // A record fetched anew meanwhile for another IMDb id is not given this one's names.
      if (it != items.end() && it->second.imdb == c.imdb) it->second.he = std::move(he);
    });
    records_.noteChange();
    if ((i + 1) % saveEvery == 0) {
      if (auto saved = records_.save(); !saved) log::logf("save metadata: %v", saved.error());
    }
    pause_.pause(betweenTitles);
  }

  if (chosen.empty()) return;
  if (auto saved = records_.save(); !saved) log::logf("save metadata: %v", saved.error());
  log::logf("hebrew: asked about %d titles, %d have a Hebrew name or description", static_cast<int>(chosen.size()),
            found);
}

}  // namespace vimbrel::meta
