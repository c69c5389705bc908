// The sync: after every library scan, title key by title key, which records to fetch or
// renew, and the bookkeeping of what was found, not found or failed. Titles are chosen
// under the write lock, the databases are asked with no lock held, and each result is
// stored under the write lock and written to meta.json at once.
#include <mutex>

#include "log/log.h"
#include "meta/store.h"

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

void Store::Sync(const std::vector<media::Info>& library, const std::string& tmdbKey) {
  bool idle = false;
  if (!syncing.compare_exchange_strong(idle, true)) return;
  struct Clear {
    std::atomic<bool>& flag;
    ~Clear() { flag.store(false); }
  } clear{syncing};
  total.store(0);

  Asks asks = lookups.asks ? lookups.asks(library) : chooseAsks(library);
  AllowedFunc allow = allowedFunc();
  // The predicate is asked before the lock is taken: it may take locks of its own.
  std::vector<bool> refused(asks.asks.size(), false);
  if (allow) {
    for (std::size_t i = 0; i < asks.asks.size(); ++i) refused[i] = !allow(asks.asks[i].key);
  }

  const bool withKey = !tmdbKey.empty();
  std::vector<Ask> chosen;
  std::vector<std::string> homeOnly;
  {
    std::int64_t t = now();
    std::unique_lock lock(mu);
    if (!failed) failed.emplace();
    home = asks.home;
    for (const std::string& key : home) {
      auto it = items.find(key);
      if (it != items.end() && it->second.pinned == 0) homeOnly.push_back(key);
    }
    for (std::size_t i = 0; i < asks.asks.size(); ++i) {
      const Ask& ask = asks.asks[i];
      if (auto f = failed->find(ask.key); f != failed->end() && t - f->second < retryFailed) continue;
      if (refused[i]) continue;
      auto it = items.find(ask.key);
      if (wanted(ask, it == items.end() ? nullptr : &it->second, withKey, t)) chosen.push_back(ask);
    }
  }
  if (!homeOnly.empty()) Forget(homeOnly);

  done.store(0);
  total.store(static_cast<int>(chosen.size()));
  allow = allowedFunc();

  auto stampFailed = [&](const std::string& key) {
    std::int64_t t = now();
    std::unique_lock lock(mu);
    if (!failed) failed.emplace();
    (*failed)[key] = t;
  };
  auto wiki = [&](const Ask& ask) {
    return lookups.wiki ? lookups.wiki(ask.title, ask.year) : fetchMovieWiki(ask.title, ask.year);
  };

  int deepGiven = 0;
  bool wikiPaused = false;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    const Ask& ask = chosen[i];
    done.store(static_cast<int>(i));
    std::optional<Meta> old = record(ask.key);
    if (allow && !allow(ask.key)) continue;
    const bool show = !ask.show.empty();

    if (old && old->pinned != 0) {
      auto pinned = lookups.pin ? lookups.pin(ask.key, show, old->pinned, tmdbKey)
                                : renewPin(ask.key, show, old->pinned, tmdbKey);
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
      got = lookups.show ? lookups.show(ask.show, ask.year, tmdbKey) : fetchShow(ask.show, ask.year, tmdbKey);
    } else if (!withKey) {
      askWiki();
    } else {
      got = lookups.film ? lookups.film(tmdbKey, deep, ask) : lookupFilm(tmdbKey, deep, ask);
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
      pause(betweenTitles);
      continue;
    }

    m.fetched = now();
    m.v = metaVersion;
    m.tmdbTried = !show && withKey;
    if (m.certAt == 0 && old && (old->certAt != 0 || !old->cert.empty())) {
      m.cert = old->cert;
      m.age = old->age;
      m.certAt = old->certAt;
    }
    {
      // A manual match made (or undone) while the database was asked is the owner's
      // choice: it stays, and this automatic result is dropped.
      std::unique_lock lock(mu);
      auto now = items.find(ask.key);
      const std::int64_t pinnedNow = now == items.end() ? 0 : now->second.pinned;
      if (pinnedNow == (old ? old->pinned : 0)) items[ask.key] = std::move(m);
    }
    if (auto ok = writeItems(); !ok) log::logf("save metadata: %v", ok.error());
    pause(betweenTitles);
  }
}

}  // namespace vimbrel::meta
