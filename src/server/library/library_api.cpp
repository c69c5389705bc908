#include "server/library/library_api.h"

#include <utility>

namespace vimbrel::server {

LibraryApi::LibraryApi(Needs needs) : n_(std::move(needs)) {}

bool LibraryApi::isPrivate(const media::Info& item) const {
  media::Item own = n_.privateLibrary.Get(item.ID);
  return own && own.get() == &item;
}

}  // namespace vimbrel::server
