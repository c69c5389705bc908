// The records of the metadata component (meta/metadata.h) as the library answer shows them: its
// titles encoded once per change of the store, its episode records, its sync progress and
// its change count. A server without a data folder has no store: no record and no
// episode is known, nothing is fetched and the count stays 0.
//
// Thread-safety: as the store's own calls (any thread, no lock of the caller); the
// encoded snapshot is behind a lock of its own, a leaf.
#pragma once

#include <mutex>

#include "server/library/meta_records.h"

namespace vimbrel::meta {
class Metadata;
}

namespace vimbrel::server {

class StoreMetaRecords final : public MetaRecords {
 public:
  // `store` may be null; when not, it outlives this.
  explicit StoreMetaRecords(const meta::Metadata* store) : store_(store) {}

  std::shared_ptr<const MetaMap> titles() const override;
  std::optional<EpisodeFacts> episode(std::string_view key, int season, int episode) const override;
  bool working() const override;
  std::optional<std::pair<std::int64_t, std::int64_t>> syncProgress() const override;
  std::uint64_t generation() const override;

 private:
  const meta::Metadata* store_;
  // The records as the library answer shows them, encoded once per change of the store.
  struct MetaSnapshot {
    std::mutex mu;
    std::uint64_t gen = 0;
    std::shared_ptr<const MetaMap> map;
  };
  mutable MetaSnapshot snap_;
};

}  // namespace vimbrel::server
