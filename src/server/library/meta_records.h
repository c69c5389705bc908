// The metadata store's records as the library answer and the item records show them:
// every title's record, an episode's title and overview, whether the store is fetching
// and how far it got, and the count that moves when a record changes.
//
// Thread-safety: safe from any thread; an implementation takes only locks of its own, as
// leaves. The library answer asks it while it builds, holding its own locks
// (library/library_api.h); the item routes ask it with no lock held.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "server/library/library_answer.h"

namespace vimbrel::server {

class MetaRecords {
 public:
  virtual ~MetaRecords() = default;
  // Every title's record (Titles). A shared snapshot, so that the store can hand out the
  // same one until a record changes; null when there is none.
  virtual std::shared_ptr<const MetaMap> titles() const = 0;
  // The episode record of a title key, season and episode (Episode).
  virtual std::optional<EpisodeFacts> episode(std::string_view key, int season, int episode) const = 0;
  // The store is fetching (Working).
  virtual bool working() const = 0;
  // While it fetches details with a known total: done and total; else nothing.
  virtual std::optional<std::pair<std::int64_t, std::int64_t>> syncProgress() const = 0;
  // Moves when a record, an episode record or a certification changes.
  virtual std::uint64_t generation() const = 0;
};

}  // namespace vimbrel::server
