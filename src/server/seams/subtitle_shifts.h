// Subtitle shifts: the time shift the timing check measured and stored for a subtitle
// track of an item, which every subtitle answer applies unless it is asked for raw
// timing.
//
// Thread-safety: safe from any thread; an implementation takes only locks of its own, as
// leaves. The subtitle route asks it with no lock held.
#pragma once

#include "media/info.h"

namespace vimbrel::server {

class SubtitleShifts {
 public:
  virtual ~SubtitleShifts() = default;
  // Seconds to move track n of the item's subtitle list later (negative: earlier); 0
  // when none is stored.
  virtual double shiftOf(const media::Info& item, int n) const = 0;
};

}  // namespace vimbrel::server
