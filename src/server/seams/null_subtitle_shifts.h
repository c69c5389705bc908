// Stands in for the stored subtitle shifts, which are not built yet: no track is moved.
#pragma once

#include "server/seams/subtitle_shifts.h"

namespace vimbrel::server {

class NullSubtitleShifts final : public SubtitleShifts {
 public:
  double shiftOf(const media::Info&, int) const override { return 0; }
};

// One for the whole process (it has no state).
inline const SubtitleShifts& nullSubtitleShifts() {
  static const NullSubtitleShifts none;
  return none;
}

}  // namespace vimbrel::server
