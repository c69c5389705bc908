// An item's subtitle list as a test made it. The library's index keeps no file paths,
// and a scan (which finds them again) is not what the tests that use this are about.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "server/seams/downloaded_subtitles.h"

namespace vimbrel::testing {

class ListedSubtitles final : public server::DownloadedSubtitles {
 public:
  std::map<std::string, std::vector<std::string>> files() const override { return {}; }
  std::vector<media::Stream> subsWith(const media::Info& item, const std::vector<std::string>&) const override {
    return subsOf(item);
  }
  std::vector<media::Stream> subsOf(const media::Info& item) const override {
    auto it = lists.find(item.ID);
    return it == lists.end() ? item.Subs : it->second;
  }
  std::uint64_t generation() const override { return 0; }
  std::map<std::string, std::vector<media::Stream>> lists;
};

}  // namespace vimbrel::testing
