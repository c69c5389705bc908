/*
 * Counts wrong PINs in a window that opens with the first one, and turns a full count into a lock
 * that simply runs out.
 */
#include "server/viewers/pin_lockout.h"

namespace vimbrel::server {

void countFailure(PinFailures& f, std::int64_t now, std::int64_t window, int tries) {
  if (f.count == 0 || now - f.first > window) f = PinFailures{0, now, 0};
  if (++f.count >= tries) {
    // A fifth failure at 100 sets 160: still locked at 159, free at 160.
    f.until = now + kLockFor;
    f.count = 0;
  }
}

std::string addressKey(std::string_view address, std::string_view profileId) {
  std::string key(address);
  key.append(" ").append(profileId);
  return key;
}

bool locked(const std::map<std::string, PinFailures>& records, const std::string& key, std::int64_t now) {
  auto it = records.find(key);
  return it != records.end() && now < it->second.until;
}

}  // namespace vimbrel::server
