// Now playing: the table of who watches what at this moment, which the position reports
// and the video routes keep up to date and the owner may stop a viewer from.
//
// Thread-safety: safe from any thread. The viewers call it with no lock of theirs held;
// the item routes call watchVideo on the request's thread with no lock held.
#pragma once

#include <memory>
#include <string>

#include "http/request.h"
#include "http/response.h"
#include "media/info.h"

namespace vimbrel::server {

class NowPlaying {
 public:
  virtual ~NowPlaying() = default;
  // Notes a viewer's position in the item and the reporting profile (its id; a guest's
  // key names no profile); false when the owner stopped that viewer, whose report is then
  // refused.
  virtual bool notePosition(const http::Request& r, const media::Info& item, const std::string& profileId,
                            double pos) = 0;
  // Counts a viewing of the item's video (the file, the stream, an HLS segment). Gives
  // the writer the route answers through, or null after it refused and answered itself.
  virtual std::shared_ptr<http::ResponseWriter> watchVideo(http::ResponseWriter& w, http::Request& r,
                                                           const media::Info& item) = 0;
};

}  // namespace vimbrel::server
