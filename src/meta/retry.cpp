// Titles marked missing get one deep search each, a few at a time in the background, so
// a long list of them is worked off slowly instead of in one burst. An unreachable
// database costs one request per run: the first real failure ends the run.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "log/log.h"
#include "meta/store.h"

namespace vimbrel::meta {

namespace {

struct FlagRelease {
  std::atomic<bool>& flag;
  ~FlagRelease() { flag.store(false); }
};

}  // namespace

int Store::RetryMisses(const std::vector<media::Info>& libraryItems, const std::string& tmdbKey, int n) {
  if (n <= 0 || syncing.load()) return 0;
  bool expected = false;
  if (!retrying.compare_exchange_strong(expected, true)) return 0;
  FlagRelease release{retrying};

  const auto clock = [this]() -> std::int64_t { return now ? now() : static_cast<std::int64_t>(std::time(nullptr)); };
  const Asks asks = chooseAsks(libraryItems);

  std::vector<const Ask*> chosen;
  AllowedFunc allow;
  {
    std::shared_lock lock(mu);
    allow = allowed;
    const std::int64_t t = clock();
    for (const Ask& a : asks.asks) {
      // Keys whose items are all home videos have no ask, so none is chosen here.
      const auto it = items.find(a.key);
      if (it == items.end()) continue;
      const Meta& m = it->second;
      if (!m.missing || m.pinned != 0 || m.tries >= retryVersion) continue;
      if (a.show.empty() && tmdbKey.empty()) continue;
      if (failed) {
        const auto f = failed->find(a.key);
        if (f != failed->end() && t - f->second < retryFailed) continue;
      }
      chosen.push_back(&a);
    }
  }
  // The lookup switch is the server's and takes its locks: asked with none of ours held.
  if (allow) std::erase_if(chosen, [&](const Ask* a) { return !allow(a->key); });
  if (static_cast<int>(chosen.size()) > n) chosen.resize(static_cast<std::size_t>(std::max(n, 0)));

  int handled = 0;
  for (const Ask* a : chosen) {
    Result<Meta> got = a->show.empty() ? lookupFilm(tmdbKey, true, *a) : fetchShow(a->show, a->year, tmdbKey);
    if (!got && !got.error().is(errNotFound())) {
      log::logf("metadata %s: %v", a->key, got.error());
      std::unique_lock lock(mu);
      if (!failed) failed.emplace();
      (*failed)[a->key] = clock();
      break;
    }
    {
      std::unique_lock lock(mu);
      const auto it = items.find(a->key);
      // The sync or a manual match may have stored a record meanwhile; that one stays.
      if (it != items.end() && it->second.missing && it->second.pinned == 0) {
        if (!got) {
          it->second.tries = retryVersion;
        } else {
          Meta m = std::move(*got);
          m.fetched = clock();
          m.v = metaVersion;
          m.tmdbTried = a->show.empty();
          it->second = std::move(m);
        }
      }
    }
    ++handled;
    if (pause) {
      pause(std::chrono::milliseconds(300));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  }

  if (!chosen.empty()) {
    if (auto saved = writeItems(); !saved) log::logf("save metadata: %v", saved.error());
  }
  return handled;
}

}  // namespace vimbrel::meta
