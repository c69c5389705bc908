// What removing a private item's traces asks of the stores that every viewer sees: the
// viewers' user data with the watched history, and the metadata store. The private
// library's feature calls them after each rescan and refresh, and when the private
// folders change.
//
// Thread-safety: safe from any thread; the caller holds no lock. forgetViewing takes the
// viewers' lock (and, under it, the watched history's); forgetTitles the metadata store's
// own, after it.
#pragma once

#include <set>
#include <string>

namespace vimbrel::server {

class ViewingTraces {
 public:
  virtual ~ViewingTraces() = default;
  // For every viewer: the items' positions, the items and the gone keys on My List, the
  // gone keys' seconds per title and hidden Continue Watching entries go, and the gone
  // keys leave the watched history; userdata.json is saved when anything went.
  virtual void forgetViewing(const std::set<std::string>& items, const std::set<std::string>& goneKeys) = 0;
  // The metadata store drops the keys' records (and the artwork only they name).
  virtual void forgetTitles(const std::set<std::string>& goneKeys) = 0;
};

}  // namespace vimbrel::server
