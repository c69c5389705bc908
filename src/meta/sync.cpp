// The sync (jobs.h): after every library scan, title key by title key, which records to
// fetch or renew, and the bookkeeping of what was found, not found or failed. Titles are
// chosen under the records' lock, the databases are asked with no lock held, and each
// result is stored under the records' lock and written to meta.json at once.
#include <mutex>

#include "log/log.h"
#include "meta/jobs.h"

namespace vimbrel::meta {

namespace {

constexpr std::chrono::milliseconds betweenTitles{300};

// Whether the sync fetches this ask now, given its record (none when absent).
bool wanted(const Ask& ask, const Meta* m, bool withKey, std::int64_t now) {
  if (m != nullptr && m->pinned != 0) return m->v != metaVersion;
  if (m == nullptr || m->v != metaVersion) return true;
  if (m->missing && now - m->fetched >= retryMissing) return true;
  bool show = !ask.show.empty();
  if (show && !m->missing && now - m->fetched > renewShows) return true;
  // A film described by the encyclopedia, or found missing, while there was no key is
  // asked once more when a key is given; its new record carries tmdbTried.
  return !show && withKey && m->source != "tmdb" && !m->tmdbTried;
}

}  // namespace

bool Jobs::sync(const std::vector<media::Info>& library, const std::string& tmdbKey) {
  for (;;) {
    bool idle = false;
    if (syncing_.compare_exchange_strong(idle, true)) break;
    syncAgain_.store(true);
    // The running sync may have ended before the request was noted: then this one runs.
    // (At worst a sync runs once more than needed; none asked for is lost.)
    if (syncing_.load()) return false;
  }
  {
    struct Clear {
      std::atomic<bool>& flag;
      ~Clear() { flag.store(false); }
    } clear{syncing_};
    syncOnce(library, tmdbKey);
  }
  return syncAgain_.exchange(false);
}

void Jobs::syncOnce(const std::vector<media::Info>& library, const std::string& tmdbKey) {
  total_.store(0);

  Asks asks = lookups_.asks(library);
  // The gate is asked before the lock is taken: it may take locks of its own.
  std::vector<bool> refused(asks.asks.size(), false);
  for (std::size_t i = 0; i < asks.asks.size(); ++i) refused[i] = !rules_.gate.lookupAllowed(asks.asks[i].key);

  const bool withKey = !tmdbKey.empty();
  std::vector<Ask> chosen;
  std::vector<std::string> homeOnly;
  {
    const std::int64_t t = clock_.now();
    const std::map<std::string, std::int64_t> failed = notes_.failures();
    notes_.setHomeKeys(asks.home);
    records_.read([&](const Records& items) {
      for (const std::string& key : asks.home) {
        auto it = items.find(key);
        if (it != items.end() && it->second.pinned == 0) homeOnly.push_back(key);
      }
      for (std::size_t i = 0; i < asks.asks.size(); ++i) {
        const Ask& ask = asks.asks[i];
        if (auto f = failed.find(ask.key); f != failed.end() && t - f->second < retryFailed) continue;
        if (refused[i]) continue;
        auto it = items.find(ask.key);
        if (wanted(ask, it == items.end() ? nullptr : &it->second, withKey, t)) chosen.push_back(ask);
      }
    });
  }
  if (!homeOnly.empty()) records_.forget(homeOnly);

  done_.store(0);
  total_.store(static_cast<int>(chosen.size()));

  auto stampFailed = [&](const std::string& key) { notes_.noteFailure(key, clock_.now()); };
  auto wiki = [&](const Ask& ask) { return lookups_.wiki(ask.title, ask.year); };

  int deepGiven = 0;
  bool wikiPaused = false;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    const Ask& ask = chosen[i];
    done_.store(static_cast<int>(i));
    std::optional<Meta> old = records_.record(ask.key);
    if (!rules_.gate.lookupAllowed(ask.key)) continue;
    const bool show = !ask.show.empty();

    if (old && old->pinned != 0) {
      auto pinned = lookups_.renewPin(ask.key, show, old->pinned, tmdbKey);
      if (!pinned) log::logf("metadata %s: %v", ask.key, pinned.error());
      continue;
    }

    bool deep = false;
    if (!old) {
      deep = true;
    } else if (old->missing && old->tries < retryVersion && deepGiven < maxReasksPerSync) {
      deep = true;
      ++deepGiven;
    }

    Result<Meta> got = fail(errNotFound());
    bool fromWiki = false;
    bool skipped = false;
    auto askWiki = [&] {
      if (wikiPaused) {
        stampFailed(ask.key);
        skipped = true;
        return;
      }
      fromWiki = true;
      got = wiki(ask);
    };
    if (show) {
      got = lookups_.show(ask.show, ask.year, tmdbKey);
    } else if (!withKey) {
      askWiki();
    } else {
      got = lookups_.film(tmdbKey, deep, ask);
      if (!got && got.error().is(errNotFound())) askWiki();
    }
    if (skipped) continue;

    Meta m;
    if (got) {
      m = std::move(*got);
    } else if (got.error().is(errNotFound())) {
      m.missing = true;
      m.tries = deep && (show || withKey) ? 1 : (old ? old->tries : 0);
    } else {
      log::logf("metadata %s: %v", ask.key, got.error());
      stampFailed(ask.key);
      if (fromWiki && !wikiPaused && got.error().message().find("429") != std::string::npos) {
        log::logf("metadata: Wikipedia asked for fewer requests; titles only it could describe wait a few hours");
        wikiPaused = true;
      }
      pause_.pause(betweenTitles);
      continue;
    }

    m.fetched = clock_.now();
    m.v = metaVersion;
    m.tmdbTried = !show && withKey;
    if (m.certAt == 0 && old && (old->certAt != 0 || !old->cert.empty())) {
      m.cert = old->cert;
      m.age = old->age;
      m.certAt = old->certAt;
    }
    records_.change([&](Records& items) {
      // A manual match made (or undone) while the database was asked is the owner's
      // choice: it stays, and this automatic result is dropped.
      auto now = items.find(ask.key);
      const std::int64_t pinnedNow = now == items.end() ? 0 : now->second.pinned;
      if (pinnedNow == (old ? old->pinned : 0)) items[ask.key] = std::move(m);
    });
    if (auto ok = records_.save(); !ok) log::logf("save metadata: %v", ok.error());
    pause_.pause(betweenTitles);
  }
}

}  // namespace vimbrel::meta
