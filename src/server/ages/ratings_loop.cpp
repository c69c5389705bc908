#include "server/ages/ratings_loop.h"

#include <condition_variable>
#include <mutex>

namespace vimbrel::server {

void runRatings(const RatingsLoop& loop, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  // False once the loop is to end.
  auto sleep = [&](std::chrono::milliseconds d) {
    if (loop.sleep) return loop.sleep(d) && !stop.stop_requested();
    std::unique_lock lock(mu);
    cv.wait_for(lock, stop, d, [] { return false; });
    return !stop.stop_requested();
  };
  if (!sleep(loop.first)) return;
  for (;;) {
    int work = 0;
    if (auto key = loop.key ? loop.key() : std::nullopt) {
      if (loop.topUp) work += loop.topUp(*key);
      // The key is taken again: the settings may have changed during the top-up.
      if (auto again = loop.key(); again && loop.retry) work += loop.retry(*again);
    }
    if (!sleep(work > 0 ? loop.busy : loop.idle)) return;
  }
}

}  // namespace vimbrel::server
