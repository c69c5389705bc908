/*
 * Keeps a list of event times per key and trims it when that key is asked about, so no timer is
 * needed.
 */
#include "server/tv_allow.h"

#include <algorithm>

namespace vimbrel::server {

bool tvAllow(CallTimes& table, const std::string& key, std::size_t max, std::chrono::steady_clock::duration window,
             std::chrono::steady_clock::time_point now) {
  auto fresh = [&](std::chrono::steady_clock::time_point t) { return now - t < window; };
  auto it = table.find(key);
  if (it == table.end()) {
    if (table.size() >= maxCallKeys) {
      std::erase_if(table, [&](const auto& entry) {
        // Times are appended in call order, so the last is the newest and alone tells whether the
        // key is stale.
        return entry.second.empty() || !fresh(entry.second.back());
      });
      if (table.size() >= maxCallKeys) return false;
    }
    it = table.emplace(key, std::vector<std::chrono::steady_clock::time_point>{}).first;
  }
  auto& times = it->second;
  std::erase_if(times, [&](auto t) { return !fresh(t); });
  // A refused event is not recorded, so refusals do not lengthen the wait.
  if (times.size() >= max) return false;
  times.push_back(now);
  return true;
}

}  // namespace vimbrel::server
