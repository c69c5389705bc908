// Downloaded subtitles until they are built: no file was downloaded for any item, so an
// item's subtitle list is its own, and the count never moves.
#pragma once

#include "server/seams/downloaded_subtitles.h"

namespace vimbrel::server {

class NullDownloadedSubtitles final : public DownloadedSubtitles {
 public:
  std::map<std::string, std::vector<std::string>> files() const override { return {}; }
  std::vector<media::Stream> subsWith(const media::Info& item, const std::vector<std::string>&) const override {
    return item.Subs;
  }
  std::vector<media::Stream> subsOf(const media::Info& item) const override { return item.Subs; }
  std::uint64_t generation() const override { return 0; }
};

// One for the whole process (it has no state).
inline const DownloadedSubtitles& nullDownloadedSubtitles() {
  static const NullDownloadedSubtitles none;
  return none;
}

}  // namespace vimbrel::server
