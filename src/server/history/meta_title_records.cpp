/*
 * Reduces a title's metadata record to the statistics' facts; without one, names fall back to the
 * library's or key's.
 */
#include "meta/record_store.h"
#include "server/history/title_records.h"

namespace vimbrel::server {

std::optional<TitleFacts> MetaTitleRecords::factsOf(std::string_view key) const {
  auto m = records_.record(std::string(key));
  if (!m || m->missing) return std::nullopt;
  return TitleFacts{m->title, m->he.title, m->poster, m->genres};
}

}  // namespace vimbrel::server
