// The friend hub's titles until there is a hub: the server has none, so no friend has a
// title under any id, and the item routes answer 404 for every id that is not the
// house's own.
#pragma once

#include "http/response.h"
#include "server/seams/friend_items.h"

namespace vimbrel::server {

class NullFriendItems final : public FriendItems {
 public:
  std::optional<FriendTitle> friendItem(std::string_view) const override { return std::nullopt; }
  // Never asked, as there is no title; a hub without an age check allows.
  bool friendOK(const http::Request&, const FriendTitle&) const override { return true; }
  // There is no friend's server to relay to.
  void serveFriend(http::ResponseWriter& w, http::Request&, const FriendTitle&) const override {
    http::writeNotFound(w);
  }
};

// One for the whole process (it has no state).
inline const FriendItems& nullFriendItems() {
  static const NullFriendItems none;
  return none;
}

}  // namespace vimbrel::server
