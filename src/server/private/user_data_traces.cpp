#include "server/private/user_data_traces.h"

#include <iterator>

namespace vimbrel::server {

namespace {

// Drops the keys of either set from every viewer's map, and the maps they leave empty;
// true when any went.
template <class V>
bool dropKeys(profiles::PerViewer<V>& perViewer, const std::set<std::string>& a, const std::set<std::string>& b) {
  bool any = false;
  for (auto viewer = perViewer.begin(); viewer != perViewer.end();) {
    const bool went =
        std::erase_if(viewer->second, [&](const auto& kv) { return a.contains(kv.first) || b.contains(kv.first); }) > 0;
    any |= went;
    viewer = went && viewer->second.empty() ? perViewer.erase(viewer) : std::next(viewer);
  }
  return any;
}

}  // namespace

bool dropTraces(profiles::UserData& d, const std::set<std::string>& items, const std::set<std::string>& goneKeys) {
  const std::set<std::string> none;
  bool any = dropKeys(d.progress, items, none);
  any |= dropKeys(d.list, items, goneKeys);
  any |= dropKeys(d.titles, goneKeys, none);
  any |= dropKeys(d.cwHidden, goneKeys, none);
  return any;
}

}  // namespace vimbrel::server
