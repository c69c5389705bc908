/*
 * Supplies the real clock and pause behind the interfaces, each built at the first call to its
 * accessor and shared by the whole process afterwards.
 */
#include "meta/timing.h"

#include <thread>

namespace vimbrel::meta {

namespace {

class WallClock final : public Clock {
 public:
  // The cast drops fractions: 1.9 seconds after the epoch gives 1.
  std::int64_t now() const override {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

class SleepingPause final : public Pause {
 public:
  void pause(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
};

}  // namespace

const Clock& wallClock() {
  static const WallClock c;
  return c;
}

Pause& sleepingPause() {
  static SleepingPause p;
  return p;
}

}  // namespace vimbrel::meta
