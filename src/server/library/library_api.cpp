/*
 * Encodes an item's record for a profile, from the same item() call the info route answers with.
 */
#include "server/library/library_api.h"

#include <utility>

#include "json/json.h"
#include "server/library/item_record.h"

namespace vimbrel::server {

LibraryApi::LibraryApi(Needs needs) : n_(std::move(needs)) {}

std::string LibraryApi::itemRecordJSON(const media::Info& info, const std::string& profileKey) const {
  auto text = json::encode(item(n_.viewers, n_.parts, info, profileKey));
  // A failed encoding gives the text null, which is still valid JSON.
  return text ? std::move(*text) : std::string("null");
}

}  // namespace vimbrel::server
