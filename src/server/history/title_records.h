// What the viewing statistics read of the metadata store: a title's record as they show
// it (its names, poster and genres), and the real reading over meta::Store.
//
// Thread-safety: safe from any thread; the store takes its own lock.
#pragma once

#include <optional>
#include <string_view>

#include "server/history/stats.h"

namespace vimbrel::meta {
class Store;
}

namespace vimbrel::server {

class TitleRecords {
 public:
  virtual ~TitleRecords() = default;
  // The record of a title key; nothing when there is none (names then come from the
  // library or the key itself).
  virtual std::optional<TitleFacts> factsOf(std::string_view key) const = 0;
};

// The metadata store's records (its Titles); a record marked missing is none.
class MetaTitleRecords final : public TitleRecords {
 public:
  explicit MetaTitleRecords(const meta::Store& store) : store_(store) {}
  std::optional<TitleFacts> factsOf(std::string_view key) const override;

 private:
  const meta::Store& store_;
};

}  // namespace vimbrel::server
