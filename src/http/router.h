// The route multiplexer. A pattern is a method and a path ("GET /api/media/{id}"), or a
// path alone, which takes every method. In a path:
//  - "{name}" matches one non-empty segment and hands it to the handler under `name`;
//  - "{name...}" at the end matches the rest of the path, slashes included (maybe "");
//  - a path ending in "/" matches itself and everything below it ("/fonts/").
// A GET pattern also answers HEAD. When several patterns match a request, the most
// specific wins: the one whose requests are a subset of the other's (a literal segment
// beats a wildcard in the same place, a method beats no method, HEAD beats GET). Two
// patterns that would match some request without one being more specific are refused
// when registered, so the choice never depends on registration order.
// A request that no pattern takes is answered 404 "404 page not found". There is no 405:
// with "/" registered, a known path asked with another method falls to "/".
// Paths are matched as http/path.h leaves them: decoded once and cleaned.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "http/handler.h"

namespace vimbrel::http {

class Router {
 public:
  Router();
  ~Router();
  Router(Router&&) noexcept;
  Router& operator=(Router&&) noexcept;

  // Registers a route. Fails on a malformed pattern, on a pattern registered already,
  // and on one that conflicts with another (see above).
  Result<void> handle(std::string_view pattern, Handler handler);

  // Picks the route for the request, sets its path values and runs its handler.
  void serve(Request& req, ResponseWriter& w) const;

  // The pattern that would serve this method and path ("" when none), with the path
  // values it would set.
  std::string match(std::string_view method, std::string_view path,
                    std::vector<std::pair<std::string, std::string>>* values = nullptr) const;

  std::size_t size() const;

 private:
  struct Route;
  const Route* find(std::string_view method, std::string_view path,
                    std::vector<std::pair<std::string, std::string>>* values) const;
  std::vector<std::unique_ptr<Route>> routes_;
};

}  // namespace vimbrel::http
