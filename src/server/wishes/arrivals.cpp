// Arrivals: after each metadata sync (and each manual match) wished titles that are in
// the library now leave the wish lists and are announced to their profiles for 14 days.
#include <algorithm>

#include "log/log.h"
#include "server/wishes/wish_store_internal.h"
#include "server/wishes/wishes.h"

namespace vimbrel::server {

void Wishes::checkArrivals() {
  const std::shared_ptr<const LibIndex> index = this->index();
  const std::int64_t now = clock_.unixMillis() / 1000;
  WishStore& ws = *store_;
  MutexLock lock(ws.mu);
  int arrived = 0;
  bool dropped = false;
  for (auto& [profileKey, p] : ws.data.profiles) {
    std::vector<Wish> staying;
    for (Wish& x : p.wishes) {
      const std::string key = index->find(x.kind, x.id, x.imdb, x.year, {x.titleEn, x.orig, x.title});
      if (key.empty()) {
        staying.push_back(std::move(x));
        continue;
      }
      ++arrived;
      const bool known = std::any_of(p.arrived.begin(), p.arrived.end(), [&](const Arrival& a) { return a.key == key; });
      if (!known) p.arrived.push_back(Arrival{key, x.kind, x.id, x.title, now, false});
    }
    p.wishes = std::move(staying);
    dropped |= std::erase_if(p.arrived, [&](const Arrival& a) { return now - a.at >= arrivalSeconds; }) > 0;
  }
  if (arrived > 0 || dropped) {
    ++ws.gen;
    // Nobody is answered here: a failed save is logged, and the next check or change
    // writes the arrivals again.
    (void)ws.save();
  }
  if (arrived > 0) log::logf("wishlist: %d wished titles are in the library now", arrived);
}

std::vector<Arrival> Wishes::arrivalsOf(const std::string& profileKey,
                                        const std::function<bool(std::string_view key)>& shown) {
  const std::int64_t now = clock_.unixMillis() / 1000;
  MutexLock lock(store_->mu);
  std::vector<Arrival> out;
  auto it = store_->data.profiles.find(profileKey);
  if (it == store_->data.profiles.end()) return out;
  for (const Arrival& a : it->second.arrived) {
    if (now - a.at < arrivalSeconds && shown(a.key)) out.push_back(a);
  }
  return out;
}

}  // namespace vimbrel::server
