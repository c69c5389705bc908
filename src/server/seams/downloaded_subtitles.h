// Downloaded subtitles: the subtitle files fetched online for the items, kept in the data
// folder, which join the item's own subtitle list in its records and file facts.
//
// Thread-safety: safe from any thread; an implementation takes only locks of its own, as
// leaves. The library answer asks it while it builds, holding its own locks
// (library/library_api.h); the item routes ask it with no lock held.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "media/info.h"

namespace vimbrel::server {

class DownloadedSubtitles {
 public:
  virtual ~DownloadedSubtitles() = default;
  // Item ID -> the paths of its downloaded files, from one listing (onlineSubFiles).
  virtual std::map<std::string, std::vector<std::string>> files() const = 0;
  // The item's subtitle list with those files (subsWith).
  virtual std::vector<media::Stream> subsWith(const media::Info& item, const std::vector<std::string>& paths) const = 0;
  // The item's subtitle list with a search of its own (subsOf).
  virtual std::vector<media::Stream> subsOf(const media::Info& item) const = 0;
  // Moves when a file is downloaded or removed.
  virtual std::uint64_t generation() const = 0;
};

}  // namespace vimbrel::server
