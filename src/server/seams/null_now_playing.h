// Now playing until its table is built: nothing is noted and no viewer is ever stopped.
#pragma once

#include "server/seams/now_playing.h"

namespace vimbrel::server {

class NullNowPlaying final : public NowPlaying {
 public:
  bool notePosition(const http::Request&, const media::Info&, const std::string&, double) override { return true; }
};

}  // namespace vimbrel::server
