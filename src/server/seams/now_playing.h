// Now playing: the table of who watches what at this moment, which the position reports
// keep up to date and the owner may stop a viewer from.
//
// Thread-safety: safe from any thread. The viewers call it with no lock of theirs held.
#pragma once

#include <string>

#include "http/request.h"
#include "media/info.h"

namespace vimbrel::server {

class NowPlaying {
 public:
  virtual ~NowPlaying() = default;
  // Notes a viewer's position in the item; false when the owner stopped that viewer, whose
  // report is then refused.
  virtual bool notePosition(const http::Request& r, const media::Info& item, const std::string& profileKey,
                            double pos) = 0;
};

}  // namespace vimbrel::server
