// The item wrapper of the /api/media/{id}... routes: it resolves the path's "id" to an
// item the caller may use, or answers 404 "404 page not found". The lookups belong to
// other components (the library, the private folders, friends, now playing); each one
// plugs in through its interface in ItemSources.
#pragma once

#include <functional>

#include "http/handler.h"
#include "server/seams/friend_items.h"
#include "server/seams/now_playing.h"
#include "server/seams/own_items.h"

namespace vimbrel::server {

// Where the item routes find their items; each part lives as long as the route table.
struct ItemSources {
  // The main and the private library, the private check and who may watch which item.
  const OwnItems& own;
  // The friend hub: a friend's title, its age check and the relay.
  const FriendItems& friends;
  // Counts a viewing of a video.
  NowPlaying& nowPlaying;
};

// A route handler that receives the resolved item.
using InfoHandler = std::function<void(http::Request&, http::ResponseWriter&, const media::Info&)>;

// Looks the id up in the main library, then the private library, then (for callers that
// are not guests) among friends' titles, and calls the handler with an own item the
// caller may use. A friend's title is relayed and never reaches the handler. GET
// requests for "/file", "/stream" and ".ts" paths are counted as watching first.
http::Handler withInfo(const ItemSources& sources, InfoHandler h);

}  // namespace vimbrel::server
