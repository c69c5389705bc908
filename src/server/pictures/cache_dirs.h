// The folders of the files the server makes of an item and keeps (thumbnails, seek
// frames, subtitle files): each in the data folder, or, for an item of the private
// library, in the same place under "private-cache", so that every trace of a private item
// lies in one folder that can be removed whole.
//
// Thread-safety: immutable; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "media/info.h"
#include "server/seams/own_items.h"

namespace vimbrel::server {

// The folder under the data folder that holds the private library's cached files.
inline constexpr std::string_view kPrivateCache = "private-cache";

class CacheDirs {
 public:
  CacheDirs(std::string dataDir, const OwnItems& own) : dataDir_(std::move(dataDir)), own_(own) {}

  // "thumbs": the item's thumbnails. Each folder is "" for a server without a data folder.
  std::string thumbDir(const media::Info& item) const { return dirOf(item, "thumbs"); }
  // "frames": one subfolder per item, named by its ID, of its seek frames.
  std::string frameDir(const media::Info& item) const { return dirOf(item, "frames"); }

 private:
  // "" for a server without a data folder: it keeps no files.
  std::string dirOf(const media::Info& item, std::string_view name) const {
    if (dataDir_.empty()) return {};
    std::string dir = dataDir_;
    if (own_.isPrivate(item)) dir.append("/").append(kPrivateCache);
    return dir.append("/").append(name);
  }

  std::string dataDir_;
  const OwnItems& own_;
};

}  // namespace vimbrel::server
