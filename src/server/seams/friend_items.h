// The friend hub as the item routes reach it: a friend's title under a local id, whether
// the request's age limit allows it, and the relay of the request to the friend's server.
// A friend's title never reaches an own item's handler.
//
// Thread-safety: safe from any thread; the item routes call it on the request's thread
// with no lock held. serveFriend may take as long as the friend's answer does.
#pragma once

#include <any>
#include <memory>
#include <optional>
#include <string_view>

#include "http/request.h"
#include "http/response.h"
#include "media/info.h"

namespace vimbrel::server {

// A friend's title as the friend hub finds it under a local id.
struct FriendTitle {
  // Its media record (now playing counts the viewing against it); may be null.
  std::shared_ptr<const media::Info> info;
  // The hub's own record of the title and of its friend's state, for serveFriend.
  std::any hub;
};

class FriendItems {
 public:
  virtual ~FriendItems() = default;
  // A friend's title of that id, if a friend has one.
  virtual std::optional<FriendTitle> friendItem(std::string_view id) const = 0;
  // Whether the request's age limit allows the friend's title.
  virtual bool friendOK(const http::Request& r, const FriendTitle& title) const = 0;
  // Relays the request to the friend's server; answers every case itself.
  virtual void serveFriend(http::ResponseWriter& w, http::Request& r, const FriendTitle& title) const = 0;
};

}  // namespace vimbrel::server
