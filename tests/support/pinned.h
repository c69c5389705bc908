// Code run on a thread of its own whose affinity mask the test sets, so that what a
// component reads of "the processors it may use" can be chosen without touching the
// test process itself.
#pragma once

#include <sched.h>

#include <functional>
#include <thread>
#include <vector>

namespace vimbrel::testing {

// The processors the calling thread may run on now, in order.
inline std::vector<int> allowedProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> out;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return out;
  for (int i = 0; i < CPU_SETSIZE; ++i) {
    if (CPU_ISSET(i, &set)) out.push_back(i);
  }
  return out;
}

// Runs `body` on a new thread limited to `cpus` (which it and the threads it starts
// inherit); false when the mask could not be set.
inline bool runPinned(const std::vector<int>& cpus, const std::function<void()>& body) {
  bool pinned = false;
  std::thread t([&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cpus) CPU_SET(c, &set);
    pinned = ::sched_setaffinity(0, sizeof set, &set) == 0;
    if (pinned) body();
  });
  t.join();
  return pinned;
}

}  // namespace vimbrel::testing
