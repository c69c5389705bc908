// The metadata work of a server without a data folder, which has no metadata store:
// nothing is fetched and nothing is synced.
#pragma once

#include "server/seams/metadata_sync.h"

namespace vimbrel::server {

class NullMetadataSync final : public MetadataSync {
 public:
  void localize(const std::string&) override {}
  void sync(const std::string&) override {}
};

// One for the whole process (it has no state).
inline MetadataSync& nullMetadataSync() {
  static NullMetadataSync none;
  return none;
}

}  // namespace vimbrel::server
