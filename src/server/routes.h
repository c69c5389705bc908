// The program's route list: all 88 routes, in registration order, with each route's
// access wrapper. Routes whose handler is not built yet stay in the list unregistered;
// their requests fall to the page files, which answer 404. docs/SECURITY.md shows the
// same list with each route's access class, and a test holds the two together.
#pragma once

#include <span>
#include <string_view>

#include "http/handler.h"

namespace vimbrel::media {
struct Info;
}

namespace vimbrel::server {

class Server;

// The wrapper of one route: none, the item check (withInfo), home network only (atHome),
// the owner at the server computer (localOnly), or the owner's upload (localUpload).
enum class Wrap : char { none = '-', item = 'I', home = 'H', owner = 'L', upload = 'U' };

struct Route {
  enum class Kind { op, pages, avatars, fonts };
  using Op = void (Server::*)(http::Request&, http::ResponseWriter&);
  // An item route's handler, given the item that withInfo resolved.
  using ItemOp = void (Server::*)(http::ResponseWriter&, http::Request&, const media::Info&);

  int number;
  std::string_view pattern;
  Wrap wrap;
  std::string_view handler;  // its name, for the documentation and the tests
  Kind kind;
  Op op;                     // nullptr while not built (for Kind::op)
  ItemOp itemOp = nullptr;   // instead of op, for the item routes (Wrap::item)

  bool built() const { return kind != Kind::op || op != nullptr || itemOp != nullptr; }
};

std::span<const Route> routeList();

}  // namespace vimbrel::server
