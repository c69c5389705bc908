// Who may use which item: the age limit, a guest's folders, the private check.
#include "server/library/item_access_of_libraries.h"

#include <filesystem>

#include "server/ages/limits.h"
#include "server/front/marks.h"

namespace vimbrel::server {

namespace {

// A guest's folders and the item's path compare cleaned, letter case counting (Linux
// paths): the item lies in the folder or below it.
bool inGuestFolders(const std::vector<std::string>& folders, const std::string& path) {
  return media::underAny(folders, path);
}

}  // namespace

bool ItemAccessOfLibraries::mayWatch(const http::Request& r, const media::Info& item) const {
  if (const AgeLimit* limit = limitOf(r)) {
    if (!ageGate_.itemShown(*limit, item)) return false;
  }
  const devices::PairedDevice* guest = guestOf(r);
  if (guest != nullptr && !guest->folders.empty()) return inGuestFolders(guest->folders, item.Path);
  return true;
}

ItemSources ItemAccessOfLibraries::itemSources() const {
  ItemSources s;
  s.mainItem = [this](std::string_view id) { return library_.Get(id); };
  s.privateItem = [this](std::string_view id) { return privateLibrary_.Get(id); };
  s.privateOK = [this](const http::Request& r, std::string_view id) { return privatePass_.privateOK(r, id); };
  s.mayWatch = [this](const http::Request& r, const media::Info& item) { return mayWatch(r, item); };
  return s;
}

}  // namespace vimbrel::server
