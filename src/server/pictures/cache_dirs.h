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

// The folder `name` of an item's cached files: in the data folder, or under
// "private-cache" for an item of the private library; "" for a server without a data
// folder, which keeps no files.
inline std::string cacheDir(const std::string& dataDir, bool isPrivate, std::string_view name) {
  if (dataDir.empty()) return {};
  std::string dir = dataDir;
  if (isPrivate) dir.append("/").append(kPrivateCache);
  return dir.append("/").append(name);
}

class CacheDirs {
 public:
  CacheDirs(std::string dataDir, const OwnItems& own) : dataDir_(std::move(dataDir)), own_(own) {}

  // "thumbs": the item's thumbnails. Each folder is "" for a server without a data folder.
  std::string thumbDir(const media::Info& item) const { return dirOf(item, "thumbs"); }
  // "frames": one subfolder per item, named by its ID, of its seek frames.
  std::string frameDir(const media::Info& item) const { return dirOf(item, "frames"); }

 private:
  std::string dirOf(const media::Info& item, std::string_view name) const {
    return cacheDir(dataDir_, own_.isPrivate(item), name);
  }

  std::string dataDir_;
  const OwnItems& own_;
};

}  // namespace vimbrel::server
