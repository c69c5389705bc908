// Stands in for the subtitle timing check, which is not built yet: the refresh's timing
// pass checks nothing and changes no subtitle.
#pragma once

#include "server/seams/subtitle_timing.h"

namespace vimbrel::server {

class NullSubtitleTiming final : public SubtitleTiming {
 public:
  void checkLibrary() override {}
  void checkItem(const media::Info&) override {}
};

// One for the whole process (it has no state).
inline SubtitleTiming& nullSubtitleTiming() {
  static NullSubtitleTiming none;
  return none;
}

}  // namespace vimbrel::server
