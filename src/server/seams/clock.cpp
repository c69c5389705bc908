/*
 * Reads wall and monotonic time from std::chrono, with one shared stateless object.
 */
#include "server/seams/clock.h"

namespace vimbrel::server {

std::int64_t SystemClock::unixMillis() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::chrono::steady_clock::time_point SystemClock::steady() const { return std::chrono::steady_clock::now(); }

const Clock& systemClock() {
  // Built once, on the first call, even when threads race.
  static const SystemClock clock;
  return clock;
}

}  // namespace vimbrel::server
