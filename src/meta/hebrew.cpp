// Hebrew titles and overviews: the film database is asked, by IMDb id, for the Hebrew
// names of the records that have none yet, one title at a time in the background, so
// that pages in Hebrew can show them.
//
// The first failing request ends a run (the database is likely unreachable, and every
// further title would fail too). A title whose request fails for good would then end
// every run at the same place, since the records are walked in the store's fixed key
// order; so the keys that failed are remembered and asked after every other title.
#include <unicode/uscript.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "log/log.h"
#include "media/unicode.h"
#include "meta/store.h"

namespace vimbrel::meta {

namespace {

constexpr int saveEvery = 40;
constexpr std::chrono::milliseconds betweenTitles{120};

struct FindFilm {
  std::string title;
  std::string overview;
};
struct FindShow {
  std::string name;
  std::string overview;
};
struct FindAnswer {
  std::vector<FindFilm> movie_results;
  std::vector<FindShow> tv_results;
};

void fromJson(json::Reader& r, FindFilm& v) {
  r.field("title", v.title);
  r.field("overview", v.overview);
}
void fromJson(json::Reader& r, FindShow& v) {
  r.field("name", v.name);
  r.field("overview", v.overview);
}
void fromJson(json::Reader& r, FindAnswer& v) {
  r.field("movie_results", v.movie_results);
  r.field("tv_results", v.tv_results);
}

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

bool hasHebrew(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = media::uni::decode(text, i);
    if (c < 0x0590) continue;
    UErrorCode err = U_ZERO_ERROR;
    if (uscript_getScript(static_cast<UChar32>(c), &err) == USCRIPT_HEBREW && U_SUCCESS(err)) return true;
  }
  return false;
}

void Store::Localize(const std::string& tmdbKey) {
  if (tmdbKey.empty()) return;
  bool expected = false;
  if (!localizing.compare_exchange_strong(expected, true)) return;
  Release release{localizing};

  std::vector<Choice> chosen;
  AllowedFunc allow;
  {
    std::shared_lock lock(mu);
    allow = allowed;
    const std::int64_t t = now();
    for (const auto& [key, m] : items) {
      if (m.missing || m.imdb.empty()) continue;
      const Local& he = m.he;
      const bool never = he.tried == 0 && he.title.empty() && he.overview.empty();
      const bool again = he.title.empty() && he.overview.empty() && t - he.tried > retryHebrew;
      if (!never && !again) continue;
      auto f = hebrewFailed.find(key);
      chosen.push_back({key, m.imdb, f == hebrewFailed.end() ? 0 : f->second});
    }
  }
  // The lookup switch is the server's and takes its locks: asked with none of ours held.
  if (allow) std::erase_if(chosen, [&](const Choice& c) { return !allow(c.key); });
  // Those that never failed first, then the failed ones, the longest ago first.
  std::stable_sort(chosen.begin(), chosen.end(),
                   [](const Choice& a, const Choice& b) { return a.failedAt < b.failedAt; });

  const TmdbAuth auth = tmdbAuth(tmdbKey);
  std::string keyQuery;
  // A key of the bearer form travels in its header (auth.query is then empty): as a
  // query value the database refuses it.
  if (!auth.query.empty()) {
    keyQuery = "&";
    keyQuery += net::formEncode(auth.query);
  }

  int found = 0;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    const Choice& c = chosen[i];
    const std::string url = bases.TMDB + "/find/" + pathSegment(c.imdb) +
                            "?external_source=imdb_id&language=he-IL" + keyQuery;
    FindAnswer answer;
    if (auto ok = getJSON(url, auth.headers, answer); !ok) {
      log::logf("hebrew %s: %v", c.key, ok.error());
      std::unique_lock lock(mu);
      hebrewFailed[c.key] = ++hebrewFailures;
      break;
    }
    Local he;
    he.tried = now();
    if (!answer.movie_results.empty()) {
      he.title = answer.movie_results.front().title;
      he.overview = answer.movie_results.front().overview;
    } else if (!answer.tv_results.empty()) {
      he.title = answer.tv_results.front().name;
      he.overview = answer.tv_results.front().overview;
    }
    if (!hasHebrew(he.title)) he.title.clear();
    if (!hasHebrew(he.overview)) he.overview.clear();
    if (!he.title.empty() || !he.overview.empty()) ++found;
    {
      std::unique_lock lock(mu);
      hebrewFailed.erase(c.key);
      auto it = items.find(c.key);
      // A record fetched anew meanwhile for another IMDb id is not given this one's names.
      if (it != items.end() && it->second.imdb == c.imdb) it->second.he = std::move(he);
    }
    gen.fetch_add(1);
    if ((i + 1) % saveEvery == 0) {
      if (auto saved = writeItems(); !saved) log::logf("save metadata: %v", saved.error());
    }
    pause(betweenTitles);
  }

  if (chosen.empty()) return;
  if (auto saved = writeItems(); !saved) log::logf("save metadata: %v", saved.error());
  log::logf("hebrew: asked about %d titles, %d have a Hebrew name or description", static_cast<int>(chosen.size()),
            found);
}

}  // namespace vimbrel::meta
