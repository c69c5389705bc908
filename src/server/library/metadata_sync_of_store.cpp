#include "server/library/metadata_sync_of_store.h"

#include <vector>

#include "meta/metadata.h"

namespace vimbrel::server {

void MetadataSyncOfStore::localize(const std::string& key) { store_.jobs().localize(key); }

void MetadataSyncOfStore::sync(const std::string& key) {
  // A sync asked for while this one ran (a refresh whose scan ended meanwhile) runs next,
  // over the library as it is then.
  for (bool again = true; again;) {
    std::vector<media::Info> items;
    for (const media::Item& item : library_.List()) items.push_back(*item);
    again = store_.jobs().sync(items, key);
  }
}

}  // namespace vimbrel::server
