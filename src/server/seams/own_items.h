// The house's own items as the item routes find them: the main library's item of an id,
// the private library's behind the private folders' pass, and who may watch which
// (ItemAccess).
//
// Thread-safety: safe from any thread, no lock held by the caller needed.
#pragma once

#include <memory>
#include <string_view>

#include "http/request.h"
#include "media/info.h"
#include "server/seams/item_access.h"

namespace vimbrel::server {

class OwnItems : public ItemAccess {
 public:
  // The main library's item of that id, or null.
  virtual std::shared_ptr<const media::Info> mainItem(std::string_view id) const = 0;
  // The private library's item of that id, or null; used only when privateOK accepts the
  // request for that id.
  virtual std::shared_ptr<const media::Info> privateItem(std::string_view id) const = 0;
  // Whether the request may use the private item of that id (the pass or linked-phone
  // check).
  virtual bool privateOK(const http::Request& r, std::string_view id) const = 0;
  // Whether the item is the private library's own (not one of the main library's of the
  // same id): such an item is named by its id in logs, never by its title or file.
  virtual bool isPrivate(const media::Info& item) const = 0;
};

}  // namespace vimbrel::server
