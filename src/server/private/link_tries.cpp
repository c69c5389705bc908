/*
 * Counts failures per address; `locked` must run first, since it makes and stamps the record in
 * which `wrong` then counts.
 */
#include "server/private/link_tries.h"

namespace vimbrel::server {

bool LinkTries::locked(const std::string& address, std::int64_t now) {
  auto it = tries_.find(address);
  if (it == tries_.end()) {
    if (tries_.size() >= limits_.table) {
      std::erase_if(tries_,
                    [&](const auto& e) { return now - e.second.last > limits_.idle && now >= e.second.locked; });
    }
    if (tries_.size() >= limits_.table) return true;
    it = tries_.emplace(address, Tries{}).first;
  }
  it->second.last = now;
  return now < it->second.locked;
}

void LinkTries::wrong(const std::string& address, std::int64_t now) {
  auto it = tries_.find(address);
  if (it == tries_.end()) return;  // an unstored caller was refused before its code was read
  Tries& t = it->second;
  if (++t.fails >= limits_.fails) {
    // The count restarts with the lock, so after the lock runs out it again takes the full number
    // of wrong codes to lock the address.
    t.fails = 0;
    t.locked = now + limits_.lockFor;
  }
}

}  // namespace vimbrel::server
