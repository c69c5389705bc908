#include "server/ages/ratings_loop.h"

#include <condition_variable>
#include <mutex>

namespace vimbrel::server {

namespace {

class ClockWaits final : public RatingsWaits {
 public:
  bool wait(std::chrono::milliseconds d, std::stop_token stop) override {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait_for(lock, stop, d, [] { return false; });
    return !stop.stop_requested();
  }
};

}  // namespace

RatingsWaits& clockWaits() {
  static ClockWaits waits;
  return waits;
}

void runRatings(RatingsWork& work, const RatingsLoop& loop, RatingsWaits& waits, std::stop_token stop) {
  // False once the loop is to end.
  auto sleep = [&](std::chrono::milliseconds d) { return waits.wait(d, stop) && !stop.stop_requested(); };
  if (!sleep(loop.first)) return;
  for (;;) {
    int done = 0;
    if (auto key = work.key()) {
      done += work.topUp(*key);
      // The key is taken again: the settings may have changed during the top-up.
      if (auto again = work.key()) done += work.retry(*again);
    }
    if (!sleep(done > 0 ? loop.busy : loop.idle)) return;
  }
}

}  // namespace vimbrel::server
