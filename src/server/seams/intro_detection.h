// Intro detection: finding the intro, the credits and the recap of each item of the main
// library, a pass the refresh runs after its other steps.
//
// Thread-safety: safe from any thread. The refresh calls it from a server task with no
// lock held. Refresh runs may overlap, so an implementation runs one pass at a time.
#pragma once

#include <stop_token>

namespace vimbrel::server {

class IntroDetection {
 public:
  virtual ~IntroDetection() = default;
  // Intro, credits and recap detection over the main library; ends early once `stop` is
  // requested (the server is going away).
  virtual void detectLibrary(std::stop_token stop) = 0;
};

}  // namespace vimbrel::server
