// The running features that the route table binds its rows to, and the two binders a row
// names its handler with. The composition root (Server) fills one Features per route
// table; each pointer is a feature it owns, alive as long as the server.
//
// A feature handler is a member function of its feature class:
//   void handleX(http::Request& r, http::ResponseWriter& w);
//   void handleY(http::Request& r, http::ResponseWriter& w, const media::Info& item);  // item routes
#pragma once

#include <tuple>

#include "http/handler.h"
#include "media/info.h"
#include "server/front/iteminfo.h"

namespace vimbrel::server {

class Ages;
class WatchHistory;
class Recaps;
class Endpoints;
class Settings;
class Wishes;
class Viewers;
class LibraryApi;
class Refresher;
class Playback;
class NowTable;
class Pictures;
class HlsSessions;
class Subtitles;
class PartyRooms;
class Shares;
class OnlineSubs;
class PrivateTraces;
class PrivateStore;
class ConnectClient;
class IdentityProofs;

struct Features {
  // One pointer per feature class that owns handlers; a class appears once.
  std::tuple<WatchHistory*, Recaps*, Endpoints*, Settings*, Ages*, Wishes*, Viewers*, LibraryApi*, Refresher*, Playback*, NowTable*,
             Pictures*, HlsSessions*, Subtitles*, PartyRooms*, Shares*, OnlineSubs*, PrivateTraces*, PrivateStore*, ConnectClient*,
             IdentityProofs*>
      owners;
  // Where the item routes find their items (withInfo).
  ItemSources items;

  template <class Feature>
  Feature& of() const {
    return *std::get<Feature*>(owners);
  }
};

namespace route_detail {
template <class Member>
struct OwnerOf;
template <class C, class... Args>
struct OwnerOf<void (C::*)(Args...)> {
  using Type = C;
};
}  // namespace route_detail

// A plain route: the feature's handler, called with the request and its writer.
template <auto Handler>
http::Handler op(const Features& f) {
  using Feature = typename route_detail::OwnerOf<decltype(Handler)>::Type;
  Feature& feature = f.of<Feature>();
  return [&feature](http::Request& r, http::ResponseWriter& w) { (feature.*Handler)(r, w); };
}

// An item route: behind withInfo, the handler also gets the item the caller may use.
template <auto Handler>
http::Handler itemOp(const Features& f) {
  using Feature = typename route_detail::OwnerOf<decltype(Handler)>::Type;
  Feature& feature = f.of<Feature>();
  return withInfo(f.items, [&feature](http::Request& r, http::ResponseWriter& w, const media::Info& item) {
    (feature.*Handler)(r, w, item);
  });
}

}  // namespace vimbrel::server
