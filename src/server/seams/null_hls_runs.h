// The HLS runs until they are built: there is none, so stopping a viewer's runs ends
// nothing.
#pragma once

#include "server/seams/hls_runs.h"

namespace vimbrel::server {

class NullHlsRuns final : public HlsRuns {
 public:
  void stopViewer(std::string_view) override {}
};

// One for the whole process (it has no state).
inline HlsRuns& nullHlsRuns() {
  static NullHlsRuns none;
  return none;
}

}  // namespace vimbrel::server
