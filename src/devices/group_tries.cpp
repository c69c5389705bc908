/*
 * Counts wrong tries in a sliding window: with a window of 60, a try at 100 is gone at 160.
 */
#include "devices/group_tries.h"

#include <algorithm>

namespace vimbrel::devices {

bool GroupTries::wrong(std::int64_t now) {
  std::erase_if(at_, [&](std::int64_t at) { return now - at >= limit_.window; });
  at_.push_back(now);
  if (at_.size() < limit_.fails) return false;
  at_.clear();
  until_ = now + limit_.lockFor;
  return true;
}

}  // namespace vimbrel::devices
