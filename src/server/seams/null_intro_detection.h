// Stands in for intro detection, which is not built yet: the refresh's detection pass
// finds nothing and does nothing.
#pragma once

#include "server/seams/intro_detection.h"

namespace vimbrel::server {

class NullIntroDetection final : public IntroDetection {
 public:
  void detectLibrary(std::stop_token) override {}
};

// One for the whole process (it has no state).
inline IntroDetection& nullIntroDetection() {
  static NullIntroDetection none;
  return none;
}

}  // namespace vimbrel::server
