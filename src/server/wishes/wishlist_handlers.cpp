// The wish list of each profile: GET and POST /api/wishlist, DELETE
// /api/wishlist/{kind}/{id}, and POST /api/wishlist/seen for the arrivals.
#include <algorithm>

#include "http/response.h"
#include "server/ages/limits.h"
#include "server/answers.h"
#include "server/front/marks.h"
#include "server/wishes/wish_store_internal.h"
#include "server/wishes/wishes.h"

namespace vimbrel::server {

namespace {

constexpr std::size_t kWishCap = 1024;
// A change whose save failed is taken back (WishStore::change): the answer says so.
constexpr std::string_view kNotSaved = "could not save the wish list";

// What a POST names: the kind and the id. They are tested together by meta::validTitle before the
// store or the film database sees them.
struct WishAsk {
  std::string kind;
  std::int64_t id = 0;
};
template <class F>
void fields(F& f, WishAsk& x) {
  f("kind", x.kind);
  f("id", x.id);
}

struct WishlistAnswer {
  std::vector<WishOut> wishes;
};
template <class F>
void fields(F& f, WishlistAnswer& x) {
  f("wishes", x.wishes);
}

// Kind and id are compared together, so a film and a series with the same id count as two wishes.
// It reads the live list, so the caller holds the store's lock.
bool hasWish(const WishProfile& p, std::string_view kind, std::int64_t id) {
  return std::any_of(p.wishes.begin(), p.wishes.end(), [&](const Wish& x) { return x.kind == kind && x.id == id; });
}

}  // namespace

void Wishes::handleWishlist(http::Request& r, http::ResponseWriter& w) {
  if (!offeredTo(r)) return http::writeNotFound(w);
  const std::optional<std::string> profile = viewers_.requireProfile(w, r);
  if (!profile) return;
  const AgeLimit* limit = limitOf(r);
  WishlistAnswer answer;
  {
    MutexLock lock(store_->mu);
    if (auto it = store_->data.profiles.find(*profile); it != store_->data.profiles.end()) {
      for (const Wish& x : it->second.wishes) {
        // The limit is tested against the certification and age kept with the wish. A wish it
        // hides is only left out of the answer: it stays stored and still counts towards
        // maxWishes.
        if (certShown(limit, x.cert, x.age)) answer.wishes.push_back(store_->out(x));
      }
    }
  }
  // Newest first. Wishes added in the same millisecond keep their stored order: added times 100,
  // 300, 300 come out as the first 300, the second 300, then 100.
  std::stable_sort(answer.wishes.begin(), answer.wishes.end(),
                   [](const WishOut& a, const WishOut& b) { return a.added > b.added; });
  w.header().set("Cache-Control", "no-store");
  writeJSON(w, answer);
}

// Looks at the store twice, because `mu` must be free while detail() and index() run: first to
// refuse early, then again inside the change that adds the wish.
void Wishes::handleWish(http::Request& r, http::ResponseWriter& w) {
  if (!offeredTo(r)) return http::writeNotFound(w);
  WishAsk ask;
  if (!readJSON(r, kWishCap, ask) || !meta::validTitle(ask.kind, ask.id)) return http::writeError(w, 400, "bad title");
  const std::optional<std::string> profile = viewers_.requireProfile(w, r);
  if (!profile) return;

  std::size_t count = 0;
  {
    MutexLock lock(store_->mu);
    // Only looked at: a refused wish leaves no empty entry behind for the next save.
    if (auto it = store_->data.profiles.find(*profile); it != store_->data.profiles.end()) {
      // Wishing a title again is no error: it gets 204 with no body, and none of the device's
      // film-database questions is spent on it.
      if (hasWish(it->second, ask.kind, ask.id)) return w.writeHeader(204);
      count = it->second.wishes.size();
    }
  }
  if (count >= maxWishes) return http::writeError(w, 400, "Your wishlist is full.");

  auto [d, status] = detail(r, ask.kind, ask.id);
  if (!d) return http::writeError(w, status, http::statusText(status));
  // The index is asked by id, by IMDb id and by year with three forms of the title. One match is
  // enough for the 409.
  if (!index()->find(d->kind, d->id, d->imdb, d->year, {d->titleEn, d->orig, d->title}).empty()) {
    return http::writeError(w, 409, "That title is already in your library.");
  }

  Wish made = wishFrom(*d, lang(r));
  made.added = clock_.unixMillis();
  WishOut answer;
  bool full = false;
  Result<void> saved;
  {
    MutexLock lock(store_->mu);
    // Asked without the lock: the same title, or others up to the cap, may have been
    // wished meanwhile.
    saved = store_->change([&](WishData& data) {
      WishProfile& p = data.profiles[*profile];
      // False tells change() that nothing was altered. A title wished meanwhile is not added
      // twice, and as `full` stays false the request is still answered with the wish.
      if (hasWish(p, made.kind, made.id)) return false;
      full = p.wishes.size() >= maxWishes;
      if (full) return false;
      p.wishes.push_back(made);
      return true;
    });
    // Built while the lock is held, but written to the client only after it is released, so a slow
    // connection does not hold up the other users of the store.
    if (saved && !full) answer = store_->out(made);
  }
  if (!saved) return http::writeError(w, 500, kNotSaved);
  if (full) return http::writeError(w, 400, "Your wishlist is full.");
  writeJSON(w, answer);
}

void Wishes::handleUnwish(http::Request& r, http::ResponseWriter& w) {
  // No test of the switch: a wish can be removed while discovery is off.
  if (guestOf(r) != nullptr) return http::writeNotFound(w);
  const std::optional<std::string> profile = viewers_.requireProfile(w, r);
  if (!profile) return;
  const KindID k = kindIDOf(r);
  if (!k.ok) return http::writeError(w, 400, "bad title");
  Result<void> saved;
  {
    MutexLock lock(store_->mu);
    saved = store_->change([&](WishData& data) {
      auto it = data.profiles.find(*profile);
      // True only when something was erased. Removing a title that is not on the list leaves the
      // data alone and still gets 204, so a repeated DELETE does no harm.
      return it != data.profiles.end() &&
             std::erase_if(it->second.wishes, [&](const Wish& x) { return x.kind == k.kind && x.id == k.id; }) > 0;
    });
  }
  if (!saved) return http::writeError(w, 500, kNotSaved);
  w.writeHeader(204);
}

void Wishes::handleWishSeen(http::Request& r, http::ResponseWriter& w) {
  if (guestOf(r) != nullptr) return http::writeNotFound(w);
  const std::optional<std::string> profile = viewers_.requireProfile(w, r);
  if (!profile) return;
  Result<void> saved;
  {
    MutexLock lock(store_->mu);
    bool changed = false;
    saved = store_->change([&](WishData& data) {
      auto it = data.profiles.find(*profile);
      if (it == data.profiles.end()) return false;
      for (Arrival& a : it->second.arrived) {
        // The old mark is read before it is set. When every arrival was seen already, `changed`
        // stays false and the change is reported as none.
        changed |= !a.seen;
        a.seen = true;
      }
      return changed;
    });
    // The library answer is cached by this count and carries the arrivals, so new marks must raise
    // it. A failed save was taken back and must not. Adding or removing a wish leaves the count
    // alone, as arrivalsFor reads only arrivals.
    if (saved && changed) ++store_->gen;
  }
  if (!saved) return http::writeError(w, 500, kNotSaved);
  w.writeHeader(204);
}

}  // namespace vimbrel::server
