// The HLS runs as now playing reaches them: when the owner stops a viewer, every
// segmenting run that viewer started ends at once.
//
// Thread-safety: safe from any thread; now playing calls it with no lock of its own held.
#pragma once

#include <string>
#include <string_view>

namespace vimbrel::server {

// The key of one viewer, in now playing's table and on the HLS runs it started: the
// caller's address, "|", the item id.
inline std::string viewerKey(std::string_view ip, std::string_view itemId) {
  std::string key(ip);
  key += '|';
  key += itemId;
  return key;
}

class HlsRuns {
 public:
  virtual ~HlsRuns() = default;
  // Ends every HLS run of the viewer of that key (the caller's address, "|", the item id).
  virtual void stopViewer(std::string_view viewerKey) = 0;
};

}  // namespace vimbrel::server
