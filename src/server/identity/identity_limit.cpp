/*
 * Keeps the times of recent allowed requests, per key and for all keys together, and under one
 * lock drops the old ones, checks the counts and records the new request.
 */
#include "server/identity/identity_limit.h"

#include <algorithm>

namespace vimbrel::server {

namespace {

using Time = std::chrono::steady_clock::time_point;

void keepYounger(std::vector<Time>& times, Time now) {
  // A time exactly 60 seconds old no longer counts. Each entry is tested, so the list need not be
  // sorted.
  std::erase_if(times, [now](Time t) { return now - t >= kIdentityWindow; });
}

}  // namespace

bool IdentityLimit::allowed(const std::string& key) {
  const Time now = clock_.steady();
  MutexLock lock(mu_);
  if (!made_ || by_.size() > kIdentityKeys) {
    for (auto it = by_.begin(); it != by_.end();) {
      keepYounger(it->second, now);
      it = it->second.empty() ? by_.erase(it) : std::next(it);
    }
    made_ = true;
  }
  keepYounger(all_, now);
  auto found = by_.find(key);
  std::vector<Time> mine = found != by_.end() ? found->second : std::vector<Time>{};
  keepYounger(mine, now);
  // With exactly 1000 keys a new one still gets in; at 1001 only keys already in the table can
  // pass.
  const bool refused = mine.size() >= kIdentityPerMinute || all_.size() >= kIdentityAllPerMinute ||
                       (by_.size() > kIdentityKeys && found == by_.end());
  if (refused) {
    if (found != by_.end()) {
      if (mine.empty()) {
        // A key with no recent times is removed rather than left holding an empty list.
        by_.erase(found);
      } else {
        found->second = std::move(mine);
      }
    }
    return false;
  }
  mine.push_back(now);
  all_.push_back(now);
  by_[key] = std::move(mine);
  return true;
}

}  // namespace vimbrel::server
