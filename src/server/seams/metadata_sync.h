// The metadata store's online work as the refresh and the manual match start it: the
// fetch of the Hebrew titles and the sync of the main library's titles, each with the
// film-database key in force.
//
// Thread-safety: safe from any thread. Each call runs to its end on the caller's thread
// (a server task) and may take minutes; the caller holds no lock, since the store asks
// the lookup switch, which takes locks of its own. A second call while one runs returns.
#pragma once

#include <string>

namespace vimbrel::server {

class MetadataSync {
 public:
  virtual ~MetadataSync() = default;
  // Fetches the Hebrew titles with the film-database key.
  virtual void localize(const std::string& key) = 0;
  // Brings the metadata of every title of the main library up to date.
  virtual void sync(const std::string& key) = 0;
};

}  // namespace vimbrel::server
