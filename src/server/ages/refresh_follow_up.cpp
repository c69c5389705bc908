#include "server/ages/refresh_follow_up.h"

#include "server/watching.h"

namespace vimbrel::server {

void RefreshFollowUp::syncAfresh(const std::string& tmdbKey) {
  tasks_.spawn([this, tmdbKey](std::stop_token) {
    if (steps_.sync) steps_.sync(tmdbKey);
    if (steps_.checkWishArrivals) steps_.checkWishArrivals();
  });
}

void RefreshFollowUp::checkArrivals() {
  tasks_.spawn([this](std::stop_token) {
    if (steps_.checkWishArrivals) steps_.checkWishArrivals();
  });
}

}  // namespace vimbrel::server
