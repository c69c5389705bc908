// What the viewing statistics read of the metadata store: a title's record as they show
// it (its names, poster and genres), and the real reading over meta::RecordStore.
//
// Thread-safety: safe from any thread; the store takes its own lock.
#pragma once

#include <optional>
#include <string_view>

#include "server/history/stats.h"

namespace vimbrel::meta {
class RecordStore;
}

namespace vimbrel::server {

class TitleRecords {
 public:
  virtual ~TitleRecords() = default;
  // The record of a title key; nothing when there is none (names then come from the
  // library or the key itself).
  virtual std::optional<TitleFacts> factsOf(std::string_view key) const = 0;
};

// The metadata store's records; a record marked missing is none.
class MetaTitleRecords final : public TitleRecords {
 public:
  explicit MetaTitleRecords(const meta::RecordStore& records) : records_(records) {}
  std::optional<TitleFacts> factsOf(std::string_view key) const override;

 private:
  const meta::RecordStore& records_;
};

}  // namespace vimbrel::server
