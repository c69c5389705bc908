// The lookup switch.
#include <set>

#include "media/library.h"
#include "meta/key.h"
#include "server/ages/ages.h"
#include "server/ages/lookup_internal.h"

namespace vimbrel::server {

bool underDir(std::string_view path, std::string_view dir) {
  return media::underAny({std::string(dir)}, path);
}

bool Ages::lookupAllowed(std::string_view key) const {
  std::vector<std::string> dirs;
  {
    // The configuration is a copy taken under the settings' lock, let go before the
    // switch's own lock is taken.
    const Config cfg = config_.config();
    if (cfg.NoLookup) return false;
    for (const std::string& d : cfg.NoLookupDirs) {
      // The settings keep only media folders; a hand-edited file may hold anything. An
      // empty or relative entry names no folder of the library, so it blocks nothing.
      std::string_view t = trimmed(d);
      if (t.starts_with('/')) dirs.emplace_back(t);
    }
  }
  if (dirs.empty()) return true;
  std::lock_guard lock(lookup_.mu);
  const auto now = clock_.steady();
  if (!lookup_.blocked || now - lookup_.at > lookupCacheFor) {
    std::set<std::string, std::less<>> blocked;
    for (const media::Item& item : library_.List()) {
      if (media::underAny(dirs, item->Path)) blocked.insert(meta::Key(*item));
    }
    lookup_.blocked = std::move(blocked);
    lookup_.at = now;
  }
  return !lookup_.blocked->contains(key);
}

bool Ages::lookupAllowedInfo(const media::Info& item) const { return lookupAllowed(meta::Key(item)); }

void Ages::lookupReset() {
  {
    std::lock_guard lock(lookup_.mu);
    lookup_.blocked.reset();
  }
  lookup_.gen.fetch_add(1);
}

TitleKind Ages::matchKind(std::string_view key) const {
  // Every title key begins so; anything else spares the walk over the whole library.
  if (!key.starts_with("show:") && !key.starts_with("movie:")) return {};
  for (const media::Item& item : library_.List()) {
    if (meta::Key(*item) == key) return TitleKind{!item->Show.empty(), true};
  }
  return {};
}

}  // namespace vimbrel::server
