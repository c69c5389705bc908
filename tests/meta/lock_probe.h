// Whether nobody holds the store's lock at this moment: another thread tries to take it.
// The lookup switch belongs to the server and takes the server's locks, so the store must
// ask it with its own lock free (else the two lock orders could meet).
#pragma once

#include <thread>

#include "meta/store.h"

namespace vimbrel::meta {

inline bool storeUnlocked(Store& s) {
  bool free = false;
  std::thread([&] {
    free = s.mu.try_lock();
    if (free) s.mu.unlock();
  }).join();
  return free;
}

}  // namespace vimbrel::meta
