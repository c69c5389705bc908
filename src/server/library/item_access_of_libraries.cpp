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

std::shared_ptr<const media::Info> ItemAccessOfLibraries::mainItem(std::string_view id) const {
  return library_.Get(id);
}

std::shared_ptr<const media::Info> ItemAccessOfLibraries::privateItem(std::string_view id) const {
  return privateLibrary_.Get(id);
}

bool ItemAccessOfLibraries::privateOK(const http::Request& r, std::string_view id) const {
  return privatePass_.privateOK(r, id);
}

bool ItemAccessOfLibraries::isPrivate(const media::Info& item) const {
  media::Item own = privateLibrary_.Get(item.ID);
  return own && own.get() == &item;
}

}  // namespace vimbrel::server
