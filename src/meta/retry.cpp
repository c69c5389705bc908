// The retry of titles not found (jobs.h): titles marked missing get one deep search each,
// a few at a time in the background, so a long list of them is worked off slowly instead
// of in one burst. An unreachable database costs one request per run: the first real
// failure ends the run.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "log/log.h"
#include "meta/jobs.h"

namespace vimbrel::meta {

namespace {

struct FlagRelease {
  std::atomic<bool>& flag;
  ~FlagRelease() { flag.store(false); }
};

}  // namespace

int Jobs::retryMisses(const std::vector<media::Info>& libraryItems, const std::string& tmdbKey, int n) {
  if (n <= 0 || syncing_.load()) return 0;
  bool expected = false;
  if (!retrying_.compare_exchange_strong(expected, true)) return 0;
  FlagRelease release{retrying_};

  const Asks asks = lookups_.asks(libraryItems);

  std::vector<const Ask*> chosen;
  const std::map<std::string, std::int64_t> failed = notes_.failures();
  const std::int64_t t = clock_.now();
  records_.read([&](const Records& items) {
    for (const Ask& a : asks.asks) {
      // Keys whose items are all home videos have no ask, so none is chosen here.
      const auto it = items.find(a.key);
      if (it == items.end()) continue;
      const Meta& m = it->second;
      if (!m.missing || m.pinned != 0 || m.tries >= retryVersion) continue;
      if (a.show.empty() && tmdbKey.empty()) continue;
      const auto f = failed.find(a.key);
      if (f != failed.end() && t - f->second < retryFailed) continue;
      chosen.push_back(&a);
    }
  });
  // The lookup switch is the server's and takes its locks: asked with none of ours held.
  std::erase_if(chosen, [&](const Ask* a) { return !rules_.gate.lookupAllowed(a->key); });
  if (static_cast<int>(chosen.size()) > n) chosen.resize(static_cast<std::size_t>(std::max(n, 0)));

  int handled = 0;
  for (const Ask* a : chosen) {
    Result<Meta> got = a->show.empty() ? lookups_.film(tmdbKey, true, *a) : lookups_.show(a->show, a->year, tmdbKey);
    if (!got && !got.error().is(errNotFound())) {
      log::logf("metadata %s: %v", a->key, got.error());
      notes_.noteFailure(a->key, clock_.now());
      break;
    }
    const std::int64_t fetched = clock_.now();
    records_.change([&](Records& items) {
      const auto it = items.find(a->key);
      // The sync or a manual match may have stored a record meanwhile; that one stays.
      if (it != items.end() && it->second.missing && it->second.pinned == 0) {
        if (!got) {
          it->second.tries = retryVersion;
        } else {
          Meta m = std::move(*got);
          m.fetched = fetched;
          m.v = metaVersion;
          m.tmdbTried = a->show.empty();
          it->second = std::move(m);
        }
      }
    });
    ++handled;
    pause_.pause(std::chrono::milliseconds(300));
  }

  if (!chosen.empty()) {
    if (auto saved = records_.save(); !saved) log::logf("save metadata: %v", saved.error());
  }
  return handled;
}

}  // namespace vimbrel::meta
