// Now playing until its table is built: nothing is noted or counted (the video goes out
// through the route's own writer) and no viewer is ever stopped.
#pragma once

#include "server/seams/now_playing.h"

namespace vimbrel::server {

class NullNowPlaying final : public NowPlaying {
 public:
  bool notePosition(const http::Request&, const media::Info&, const std::string&, double) override { return true; }
  std::shared_ptr<http::ResponseWriter> watchVideo(http::ResponseWriter& w, http::Request&,
                                                   const media::Info&) override {
    return {&w, [](http::ResponseWriter*) {}};
  }
};

}  // namespace vimbrel::server
