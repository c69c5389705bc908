// The metadata work over the metadata component's jobs, whose sync covers the main
// library's items.
#pragma once

#include "media/library.h"
#include "server/seams/metadata_sync.h"

namespace vimbrel::meta {
class Metadata;
}

namespace vimbrel::server {

class MetadataSyncOfStore final : public MetadataSync {
 public:
  // Both outlive this.
  MetadataSyncOfStore(meta::Metadata& store, const media::Library& library) : store_(store), library_(library) {}
  // The refresh runs it in a background task of its own, beside the sync.
  void localize(const std::string& key) override;
  void sync(const std::string& key) override;

 private:
  meta::Metadata& store_;
  const media::Library& library_;
};

}  // namespace vimbrel::server
