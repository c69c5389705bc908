#include "server/library/metadata_sync_of_store.h"

#include <vector>

#include "meta/metadata.h"

namespace vimbrel::server {

void MetadataSyncOfStore::localize(const std::string& key) { store_.jobs().localize(key); }

void MetadataSyncOfStore::sync(const std::string& key) {
  std::vector<media::Info> items;
  for (const media::Item& item : library_.List()) items.push_back(*item);
  store_.jobs().sync(items, key);
}

}  // namespace vimbrel::server
