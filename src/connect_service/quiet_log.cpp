/*
 * Throttles log lines by kind: note looks up when the kind was last logged, then either counts the
 * line or logs it with the count so far.
 */
#include "connect_service/quiet_log.h"

#include "log/log.h"

namespace vimbrel::connect_service {

void QuietLog::note(std::string_view kind, std::string_view line) {
  const auto now = clock_.steady();
  int unlogged = 0;
  {
    MutexLock lock(mu_);
    auto it = spells_.find(kind);
    if (it != spells_.end() && now - it->second.at < std::chrono::minutes(1)) {
      // The time stays that of the last logged line, so a steady stream still logs once a minute.
      ++it->second.unlogged;
      return;
    }
    if (it == spells_.end()) it = spells_.emplace(std::string(kind), Spell{}).first;
    unlogged = it->second.unlogged;
    it->second = Spell{.at = now, .unlogged = 0};
  }
  if (unlogged > 0) {
    log::logf("connect service: %s (and %d more like it in the last minute)", line, unlogged);
  } else {
    log::logf("connect service: %s", line);
  }
}

}  // namespace vimbrel::connect_service
