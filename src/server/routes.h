// The program's route list: all 88 routes, in registration order, each with its access
// wrapper and the feature handler it points at. Routes whose handler is not built yet stay
// in the list unregistered; their requests fall to the page files, which answer 404.
// docs/SECURITY.md shows the same list with each route's access class, and a test holds
// the two together.
//
// A row names its handler as `op<&Feature::handleX>` (or `itemOp<...>` behind the item
// wrapper); the route table binds it to the running feature of that class (features.h).
#pragma once

#include <span>
#include <string_view>

#include "http/handler.h"

namespace vimbrel::server {

struct Features;

// The wrapper of one route: none, the item check (withInfo), home network only (atHome),
// the owner at the server computer (localOnly), or the owner's upload (localUpload).
enum class Wrap : char { none = '-', item = 'I', home = 'H', owner = 'L', upload = 'U' };

struct Route {
  enum class Kind { op, pages, avatars, fonts };
  // Makes the route's handler over the running features (item routes come out already
  // behind withInfo).
  using Bind = http::Handler (*)(const Features&);

  int number;
  std::string_view pattern;
  Wrap wrap;
  std::string_view handler;  // its name, for the documentation and the tests
  Kind kind;
  Bind bind = nullptr;  // nullptr while not built (for Kind::op)

  bool built() const { return kind != Kind::op || bind != nullptr; }
};

std::span<const Route> routeList();

}  // namespace vimbrel::server
