// The HLS runs as now playing reaches them: when the owner stops a viewer, every
// segmenting run that viewer started ends at once.
//
// Thread-safety: safe from any thread; now playing calls it with no lock of its own held.
#pragma once

#include <string_view>

namespace vimbrel::server {

class HlsRuns {
 public:
  virtual ~HlsRuns() = default;
  // Ends every HLS run of the viewer of that key (the caller's address, "|", the item id).
  virtual void stopViewer(std::string_view viewerKey) = 0;
};

}  // namespace vimbrel::server
