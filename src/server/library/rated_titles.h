// What the refresh's ratings step rates: the main library's items, in their order, and
// each title's IMDb id. The real one reads the main library and the metadata store
// (rated_titles_of_library.h).
//
// Thread-safety: safe from any thread; the refresh calls it from its run with no lock
// held.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vimbrel::server {

// One entry of the main library's item list, as the ratings step reads it.
struct RatedItem {
  std::string titleKey;
  bool isEpisode = false;  // the item has a show name
};

class RatedTitles {
 public:
  virtual ~RatedTitles() = default;
  // The main library's item list, in its order.
  virtual std::vector<RatedItem> items() = 0;
  // The title's IMDb id from the metadata store, absent when it has none.
  virtual std::optional<std::string> imdbID(const std::string& titleKey) = 0;
};

}  // namespace vimbrel::server
