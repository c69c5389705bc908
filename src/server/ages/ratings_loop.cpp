#include "server/ages/ratings_loop.h"

#include <mutex>

#include "base/mutex.h"

namespace vimbrel::server {

namespace {

class ClockWaits final : public RatingsWaits {
 public:
  bool wait(std::chrono::milliseconds d, std::stop_token stop) override { return sleepUnlessStopped(d, stop); }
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
