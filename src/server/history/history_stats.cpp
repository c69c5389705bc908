// The viewing statistics' side of the history: the profile's snapshot, the view of the
// libraries and the computation over them (stats.cpp).
#include <cmath>
#include <unordered_set>

#include "media/library.h"
#include "meta/key.h"
#include "server/history/history.h"
#include "server/history/profile_hides.h"
#include "server/history/title_records.h"

namespace vimbrel::server {

// Under the viewers' lock (the history's days under the history's own, inside it), so
// the copy is kept small: the history's days of the range only (the rest would be
// skipped), the all-time titles only for all time.
StatsInput WatchHistory::statsInputOf(const std::string& profileKey, std::string_view from, std::string_view to,
                                      bool allTime) const {
  StatsInput in;
  ViewingCopy copy = needs_.records.viewingOf(profileKey, {.titles = allTime, .progress = true}, [&] {
    MutexLock lock(mu_);
    if (auto w = data_.profiles.find(profileKey); w != data_.profiles.end() && !w->second.empty()) {
      const WatchDays& days = w->second;
      in.watchedFrom = days.begin()->first;
      auto first = from.empty() ? days.begin() : days.lower_bound(std::string(from));
      auto last = days.upper_bound(std::string(to));
      if (first != days.end() && (last == days.end() || first->first < last->first)) in.watched.insert(first, last);
    }
  });
  in.days = std::move(copy.days);
  in.titles = std::move(copy.titles);
  in.progress = std::move(copy.progress);
  return in;
}

std::shared_ptr<const StatsLibrary> WatchHistory::statsLibrary() {
  // The generations are read before the items, so a change during the build makes the
  // next request build again.
  const std::uint64_t mainGen = needs_.main.Generation();
  const std::uint64_t privGen = needs_.priv.Generation();
  MutexLock lock(viewMu_);
  if (view_ && mainGen_ == mainGen && privGen_ == privGen) return view_;

  auto view = std::make_shared<StatsLibrary>();
  std::unordered_set<std::string> privateIDs;
  std::unordered_set<std::string> privateKeys;
  for (const media::Item& item : needs_.priv.List()) {
    privateIDs.insert(item->ID);
    privateKeys.insert(meta::Key(*item));
  }
  for (const media::Item& item : needs_.main.List()) {
    std::string key = meta::Key(*item);
    view->names.try_emplace(key, item->Show.empty() ? item->Title : item->Show);
    if (privateIDs.contains(item->ID)) continue;
    const double duration = std::isfinite(item->Duration) && item->Duration > 0 ? item->Duration : 0;
    view->items.emplace(item->ID, StatsLibrary::Item{std::move(key), duration, !item->Show.empty()});
  }
  for (const std::string& key : privateKeys) {
    if (!view->names.contains(key)) view->privateOnly.insert(key);
  }
  view_ = view;
  mainGen_ = mainGen;
  privGen_ = privGen;
  return view;
}

StatsAnswer WatchHistory::statsFor(const std::string& profileKey, std::string_view range, std::int64_t year,
                                   std::int64_t now) {
  const auto [from, to] = rangeBounds(range, year, now);
  StatsInput in = statsInputOf(profileKey, from, to, range == "all");
  const TitleTest hides = needs_.hides.hidesFor(profileKey);
  const std::shared_ptr<const StatsLibrary> lib = statsLibrary();
  std::function<std::optional<TitleFacts>(std::string_view key)> facts;
  if (const TitleRecords* titles = needs_.titles) {
    facts = [titles](std::string_view key) { return titles->factsOf(key); };
  }
  return computeStats(in, *lib, hides, facts, range, year, now);
}

}  // namespace vimbrel::server
