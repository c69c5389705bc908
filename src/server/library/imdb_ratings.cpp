/*
 * Each call looks into the shared holder again, so a store put there later is used without
 * rebuilding this object.
 */
#include "server/library/imdb_ratings.h"

#include "imdb/store.h"

namespace vimbrel::server {

void ImdbRatings::rate(MetaMap& titles) const {
  if (store_) store_->rate(titles);
}

bool ImdbRatings::known() const { return store_ && !store_->empty(); }

std::uint64_t ImdbRatings::generation() const { return store_ ? store_->Generation() : 0; }

}  // namespace vimbrel::server
