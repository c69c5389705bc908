/*
 * Answers from the store's records and jobs, or with an empty result when the store pointer is
 * null. Only titles() keeps state: a map stamped with the change count read before it was made,
 * shared with callers until that count moves.
 */
#include "server/library/store_meta_records.h"

#include <string>

#include "json/json.h"
#include "meta/metadata.h"

namespace vimbrel::server {

std::shared_ptr<const MetaMap> StoreMetaRecords::titles() const {
  if (store_ == nullptr) return nullptr;
  // The count first: a change made while the copy is encoded moves it again, so the
  // next answer encodes afresh.
  std::uint64_t gen = store_->records().generation();
  // Held through the encoding too, so polls arriving together wait for one copy instead of each
  // making their own.
  std::lock_guard lock(snap_.mu);
  if (snap_.map && snap_.gen == gen) return snap_.map;
  auto map = std::make_shared<MetaMap>();
  for (auto& [key, record] : store_->records().titles()) {
    // A record that fails to encode is left out; the others still go in.
    if (auto text = json::encode(record)) map->emplace_hint(map->end(), key, std::move(*text));
  }
  snap_.map = std::move(map);
  snap_.gen = gen;
  return snap_.map;
}

std::optional<EpisodeFacts> StoreMetaRecords::episode(std::string_view key, int season, int episode) const {
  if (store_ == nullptr) return std::nullopt;
  auto ep = store_->records().episodeOf(std::string(key), season, episode);
  if (!ep) return std::nullopt;
  return EpisodeFacts{ep->title, ep->overview};
}

bool StoreMetaRecords::working() const { return store_ != nullptr && store_->jobs().progress().working(); }

std::optional<std::pair<std::int64_t, std::int64_t>> StoreMetaRecords::syncProgress() const {
  if (store_ == nullptr) return std::nullopt;
  const meta::Progress p = store_->jobs().progress();
  // A sync whose total is still 0 gives no progress.
  if (!p.syncing || p.total <= 0) return std::nullopt;
  return std::pair<std::int64_t, std::int64_t>(p.done, p.total);
}

std::uint64_t StoreMetaRecords::generation() const { return store_ != nullptr ? store_->records().generation() : 0; }

}  // namespace vimbrel::server
