// A store that keeps notes of items under their IDs (the intro ranges of intros.json, the
// subtitle timing of subsync.json): what removing an item's traces asks of it.
//
// Thread-safety: safe from any thread; the caller holds no lock.
#pragma once

#include <set>
#include <string>

namespace vimbrel::server {

class ItemNotes {
 public:
  virtual ~ItemNotes() = default;
  // Drops what is kept of the items, and writes the store's file when anything went.
  virtual void forgetItems(const std::set<std::string>& ids) = 0;
};

}  // namespace vimbrel::server
