// The item wrapper of the /api/media/{id}... routes: it resolves the path's "id" to an
// item the caller may use, or answers 404 "404 page not found". The lookups belong to
// other components (the library, the private folders, friends, now playing); each one
// plugs in through ItemSources, and one that is not set finds nothing.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "http/handler.h"

namespace vimbrel::media {
// An item's media record; defined by the library.
struct Info;
}  // namespace vimbrel::media

namespace vimbrel::server {

// A friend's title as the friend hub finds it under a local id.
struct FriendTitle {
  // Its media record (now playing counts the viewing against it); may be null.
  std::shared_ptr<const media::Info> info;
  // The hub's own record of the title and of its friend's state, for serveFriend.
  std::any hub;
};

struct ItemSources {
  // The main library's item of that id, or null.
  std::function<std::shared_ptr<const media::Info>(std::string_view id)> mainItem;
  // The private library's item of that id, or null; used only when privateOK (the pass
  // or linked-phone check) accepts the request for that id.
  std::function<std::shared_ptr<const media::Info>(std::string_view id)> privateItem;
  std::function<bool(const http::Request&, std::string_view id)> privateOK;
  // The friend hub: a friend's title of that id. Unset: the server has no hub.
  std::function<std::optional<FriendTitle>(std::string_view id)> friendItem;
  // Whether the request's age limit allows the friend's title; unset: allowed.
  std::function<bool(const http::Request&, const FriendTitle&)> friendOK;
  // Relays the request to the friend's server; answers every case itself.
  std::function<void(http::ResponseWriter&, http::Request&, const FriendTitle&)> serveFriend;
  // Whether the caller may watch an own item (age limit, a guest's folders); unset: yes.
  std::function<bool(const http::Request&, const media::Info&)> mayWatch;
  // Now playing: counts a viewing. Gives the writer the route answers through, or null
  // after it refused and answered itself. Unset: nothing is counted.
  std::function<std::shared_ptr<http::ResponseWriter>(http::ResponseWriter&, http::Request&, const media::Info&)>
      watchVideo;
};

// A route handler that receives the resolved item.
using InfoHandler = std::function<void(http::Request&, http::ResponseWriter&, const media::Info&)>;

// Looks the id up in the main library, then the private library, then (for callers that
// are not guests) among friends' titles, and calls the handler with an own item the
// caller may use. A friend's title is relayed and never reaches the handler. GET
// requests for "/file", "/stream" and ".ts" paths are counted as watching first.
http::Handler withInfo(const ItemSources& sources, InfoHandler h);

}  // namespace vimbrel::server
