// Discovery: search the film database for any film or series (GET /api/discover), see
// one in detail (GET /api/discover/{kind}/{id}), with the caches, the per-device limit
// on questions and the age filtering of what it shows.
#include <atomic>
#include <system_error>
#include <thread>

#include "http/response.h"
#include "log/log.h"
#include "media/unicode.h"
#include "server/ages/limits.h"
#include "server/answers.h"
#include "server/front/marks.h"
#include "server/wishes/wish_store_internal.h"
#include "server/wishes/wishes.h"

namespace vimbrel::server {

namespace uni = media::uni;

namespace {

// Counted in bytes, while the minimum is counted in code points: Hebrew letters take two bytes
// each in UTF-8, so about 50 of them fill the limit.
constexpr std::size_t kMaxQueryBytes = 100;
constexpr std::size_t kMinQueryPoints = 2;
// More titles are checked than shown, so that an age limit can drop up to 6 of the 18 and still
// leave a full answer of 12.
constexpr std::size_t kChecked = 18;
constexpr std::size_t kShown = 12;
constexpr std::size_t kCallsPerMinute = 30;
constexpr int kCertTasks = 4;

struct SearchAnswer {
  std::vector<WishOut> results;
};
template <class F>
void fields(F& f, SearchAnswer& x) {
  f("results", x.results);
}

struct TitleAnswer {
  WishOut title;
  std::string inLibrary;
};
template <class F>
void fields(F& f, TitleAnswer& x) {
  f("title", x.title);
  f("inLibrary", x.inLibrary);
}

// The words of the query joined by single blanks.
std::string normalised(std::string_view q) {
  std::string out;
  std::string word;
  for (std::size_t i = 0; i < q.size();) {
    // decode moves `i` past one character, so `from` to `i` is that character's bytes, copied
    // unchanged. "  the   matrix " becomes "the matrix".
    const std::size_t from = i;
    const char32_t c = uni::decode(q, i);
    if (uni::isSpace(c)) {
      if (!word.empty()) {
        if (!out.empty()) out += ' ';
        out += word;
        word.clear();
      }
      continue;
    }
    word.append(q.substr(from, i - from));
  }
  // The last word has no blank after it to push it out, so it is added here.
  if (!word.empty()) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

}  // namespace

// Searches and details draw on the same allowance of 30 a minute for a device. Callers come here
// only after their cache has missed, so repeated views cost nothing.
bool Wishes::discoverAllowed(const http::Request& r) {
  const std::string key = deviceKey(r);
  const auto now = clock_.steady();
  MutexLock lock(store_->mu);
  return tvAllow(store_->calls, key, kCallsPerMinute, std::chrono::minutes(1), now);
}

// The second value tells whether the certification is known now. With `ask` false the film
// database is not asked, and an outdated entry may come back marked as not known.
std::pair<CertCache, bool> Wishes::certOf(const std::string& kind, std::int64_t id, bool ask) {
  const std::string key = titleID(kind, id);
  {
    const auto now = clock_.steady();
    MutexLock lock(store_->mu);
    auto it = store_->certs.find(key);
    if (it != store_->certs.end()) {
      const CertCache& c = it->second;
      if (!c.failedAt && now - c.at < certFor) return {c, true};
      // A failure is remembered for 60 seconds, so a database that is down is not asked again for
      // the same title by each search.
      if (c.failedAt && now - c.at < certFailedFor) return {c, false};
    }
    if (!ask) return {it != store_->certs.end() ? it->second : CertCache{}, false};
  }
  // Asked with the lock released, so a slow answer holds up no one else. Two threads may ask about
  // the same title at once; the later one simply overwrites the entry.
  auto got = discovery_.cert(kind, id, settings_.filmDatabaseKey());
  CertCache c;
  c.at = clock_.steady();
  c.failedAt = !got;
  if (got) {
    c.cert = got->label;
    c.age = got->age;
  }
  MutexLock lock(store_->mu);
  if (store_->certs.size() >= maxCerts) store_->certs.clear();
  store_->certs[key] = c;
  return {c, !c.failedAt};
}

// A title's detail already carries its certification, so storing it here saves certOf a question
// of its own for the next 24 hours.
void Wishes::noteCert(const std::string& kind, std::int64_t id, const std::string& cert, int age) {
  const auto now = clock_.steady();
  MutexLock lock(store_->mu);
  if (store_->certs.size() >= maxCerts) store_->certs.clear();
  store_->certs[titleID(kind, id)] = CertCache{now, cert, age, false};
}

std::vector<meta::Found> Wishes::withinLimit(const AgeLimit& limit, const std::vector<meta::Found>& list) {
  // char and not bool: vector<bool> packs several flags into one byte, and threads writing
  // neighbouring flags would then race.
  std::vector<char> allowed(list.size(), 0);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    // The shared counter hands each index to exactly one thread, so no title is asked about twice
    // and each flag has a single writer.
    for (std::size_t i = next++; i < list.size(); i = next++) {
      auto [c, known] = certOf(list[i].kind, list[i].id, true);
      // A title whose certification could not be learned is hidden, not shown.
      allowed[i] = known && certShown(&limit, c.cert, c.age);
    }
  };
  {
    std::vector<std::jthread> tasks;
    const std::size_t n = std::min<std::size_t>(kCertTasks, list.size());
    // Counts from 1 because the calling thread does a share too: 18 titles get 3 helpers and the
    // caller, while a single title starts no thread.
    for (std::size_t t = 1; t < n; ++t) {
      try {
        tasks.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // fewer helpers: the rest is done here
      }
    }
    // The block ends right after this, and the jthread destructors join there. The flags must not
    // be read before that, since helpers may still be writing them.
    work();
  }
  std::vector<meta::Found> kept;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (allowed[i]) kept.push_back(list[i]);
  }
  return kept;
}

// Gives the detail with 200, or nothing with the status to answer: 429 over the allowance, 502
// when the database failed, 404 when the viewer's age limit hides the title.
std::pair<std::optional<meta::FoundDetail>, int> Wishes::detail(const http::Request& r, const std::string& kind,
                                                                 std::int64_t id) {
  const std::string language = lang(r);
  const std::string key = strf("%s:%d:%s", kind, id, language);
  std::optional<meta::FoundDetail> d;
  {
    const auto now = clock_.steady();
    MutexLock lock(store_->mu);
    if (auto it = store_->details.find(key); it != store_->details.end() && now - it->second.at < detailFor) {
      d = it->second.d;
    }
  }
  if (!d) {
    if (!discoverAllowed(r)) return {std::nullopt, 429};
    auto got = discovery_.detail(kind, id, language, settings_.filmDatabaseKey());
    if (!got) {
      log::logf("discover %s:%d: %v", kind, id, got.error());
      return {std::nullopt, 502};
    }
    // The kind and id asked for replace those in the answer, so the cache key, the stored detail
    // and later wish comparisons agree.
    got->kind = kind;
    got->id = id;
    noteCert(kind, id, got->cert, got->age);
    const auto now = clock_.steady();
    MutexLock lock(store_->mu);
    if (store_->details.size() >= maxDetails) store_->details.clear();
    store_->details[key] = DetailCache{now, *got};
    d = std::move(*got);
  }
  // Checked after the cache and on every call: the cache is shared by all viewers, so a detail
  // fetched for one may be hidden from another.
  if (!certShown(limitOf(r), d->cert, d->age)) return {std::nullopt, 404};
  return {std::move(d), 200};
}

void Wishes::handleDiscover(http::Request& r, http::ResponseWriter& w) {
  if (!offeredTo(r)) return http::writeNotFound(w);
  const std::optional<std::string> profile = viewers_.requireProfile(w, r);
  if (!profile) return;
  const std::string query = normalised(r.query("q"));
  if (uni::countCodePoints(query) < kMinQueryPoints || query.size() > kMaxQueryBytes) {
    return http::writeError(w, 400, "bad search");
  }
  const std::string language = lang(r);
  // Only the key is lowered, so "Dune" and "dune" share one entry, while the database gets the
  // text as it was typed.
  const std::string key = language + "|" + uni::lower(query);

  std::optional<std::vector<meta::Found>> list;
  {
    const auto now = clock_.steady();
    MutexLock lock(store_->mu);
    if (auto it = store_->found.find(key); it != store_->found.end() && now - it->second.at < foundFor) {
      list = it->second.list;
    }
  }
  if (!list) {
    if (!discoverAllowed(r)) {
      w.header().set("Retry-After", "30");
      return http::writeError(w, 429, "Too many searches in a minute. Wait a little.");
    }
    auto got = discovery_.search(query, language, settings_.filmDatabaseKey());
    if (!got) {
      log::logf("discover search: %v", got.error());
      return http::writeError(w, 502, "TMDB could not be reached.");
    }
    const auto now = clock_.steady();
    MutexLock lock(store_->mu);
    auto& found = store_->found;
    if (found.size() >= maxFound) {
      for (auto it = found.begin(); it != found.end();) {
        // Drops entries past their 10 minutes, and others only while the cache is still full. With
        // 300 fresh entries the first in key order goes, leaving 299 and room for the new one.
        if (now - it->second.at >= foundFor || found.size() >= maxFound) {
          it = found.erase(it);
        } else {
          ++it;
        }
      }
    }
    found[key] = FoundCache{now, *got};
    list = std::move(*got);
  }

  const std::shared_ptr<const LibIndex> index = this->index();
  std::vector<meta::Found> kept;
  for (const meta::Found& f : *list) {
    // Titles already in the library are left out before the 18 are counted, so they use up neither
    // places nor certification questions.
    if (!index->find(f.kind, f.id, "", f.year, {f.title, f.orig}).empty()) continue;
    kept.push_back(f);
    if (kept.size() >= kChecked) break;
  }
  if (const AgeLimit* limit = limitOf(r)) kept = withinLimit(*limit, kept);
  if (kept.size() > kShown) kept.resize(kShown);

  SearchAnswer answer;
  {
    // Taken only now, after the index and the age checks: certOf locks the same mutex itself, so
    // holding it across withinLimit would deadlock.
    MutexLock lock(store_->mu);
    const std::set<std::string> wished = store_->wishedIDs(*profile);
    for (const meta::Found& f : kept) {
      WishOut o;
      o.kind = f.kind;
      o.id = f.id;
      o.title = f.title;
      o.orig = f.orig == f.title ? "" : f.orig;
      o.year = f.year;
      o.overview = f.overview;
      o.poster = store_->noteArt("w342", f.poster, f.kind, f.id);
      o.backdrop = store_->noteArt("w1280", f.backdrop, f.kind, f.id);
      o.wished = wished.contains(titleID(f.kind, f.id));
      answer.results.push_back(std::move(o));
    }
  }
  w.header().set("Cache-Control", "no-store");
  writeJSON(w, answer);
}

void Wishes::handleDiscoverTitle(http::Request& r, http::ResponseWriter& w) {
  if (!offeredTo(r)) return http::writeNotFound(w);
  const std::optional<std::string> profile = viewers_.requireProfile(w, r);
  if (!profile) return;
  const KindID k = kindIDOf(r);
  if (!k.ok) return http::writeError(w, 400, "bad title");
  auto [d, status] = detail(r, k.kind, k.id);
  if (!d) return http::writeError(w, status, http::statusText(status));

  TitleAnswer answer;
  // The index is fetched and searched before `mu` is taken, which keeps to the lock order in case
  // building it needs the server mutex.
  answer.inLibrary = index()->find(d->kind, d->id, d->imdb, d->year, {d->titleEn, d->orig, d->title});
  {
    MutexLock lock(store_->mu);
    // Goes through a temporary wish so that this answer gets the same fields and picture names as
    // the wish list. `added` stays 0 even for a wished title; only `wished` is looked up.
    answer.title = store_->out(wishFrom(*d, lang(r)));
    answer.title.wished = store_->wishedIDs(*profile).contains(titleID(k.kind, k.id));
  }
  writeJSON(w, answer);
}

}  // namespace vimbrel::server
