/*
 * Hands the manual match's follow-ups to background tasks.
 */
#include "server/ages/refresh_follow_up.h"

#include "server/watching.h"

namespace vimbrel::server {

void RefreshFollowUp::syncAfresh(const std::string& tmdbKey) {
  // The key is captured by copy, as the caller's string may be gone when the task runs.
  tasks_.spawn([this, tmdbKey](std::stop_token) {
    metadata_.sync(tmdbKey);
    arrivals_.checkArrivals();
  });
}

void RefreshFollowUp::checkArrivals() {
  tasks_.spawn([this](std::stop_token) { arrivals_.checkArrivals(); });
}

}  // namespace vimbrel::server
