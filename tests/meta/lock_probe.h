// Whether nobody holds the records' lock at this moment: another thread tries to take it.
// The lookup switch belongs to the server and takes the server's locks, so the component
// must ask it with its own lock free (else the two lock orders could meet).
#pragma once

#include <thread>

#include "meta/metadata.h"

namespace vimbrel::meta {

inline bool storeUnlocked(const Metadata& s) {
  bool free = false;
  std::thread([&] { free = s.records().writable(); }).join();
  return free;
}

}  // namespace vimbrel::meta
