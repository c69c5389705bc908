// The time and the pauses of the metadata component, so that tests can stand in for both:
// the clock stamps records (fetched, certAt, he.tried) and decides when a title is asked
// again; the pause spaces the requests of the background jobs out.
//
// Thread-safety: implementations are called from any thread, the jobs' and the manual
// match's at once, with none of the component's locks held.
#pragma once

#include <chrono>
#include <cstdint>

namespace vimbrel::meta {

class Clock {
 public:
  virtual ~Clock() = default;
  // Unix seconds now.
  virtual std::int64_t now() const = 0;
};

class Pause {
 public:
  virtual ~Pause() = default;
  // Waits `d` between two titles.
  virtual void pause(std::chrono::milliseconds d) = 0;
};

// The system's wall clock, and a pause that sleeps; one of each for the whole process.
const Clock& wallClock();
Pause& sleepingPause();

}  // namespace vimbrel::meta
