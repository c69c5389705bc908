// How a test failure shows a progressive stream's options.
#pragma once

#include <ostream>

#include "stream/args.h"

namespace vimbrel::stream {

inline void PrintTo(const Opts& o, std::ostream* os) {
  *os << "{start " << o.start << ", a " << o.audioIndex << ", vc " << o.videoCopy << ", ac \"" << o.audio << "\", h "
      << o.height << ", tm " << o.tonemap << ", bs " << o.burnSub << ", sw " << o.softwareDecode << ", fmt \""
      << o.container << "\", sp " << o.speed << "}";
}

}  // namespace vimbrel::stream
