// The route table: every route of the program, in one place, in the order of the
// program's route list. A route whose handler is not built yet is not registered; its
// requests fall to the page files, which answer 404 "404 page not found".
#include <cstdlib>
#include <memory>

#include "http/router.h"
#include "log/log.h"
#include "server/owner.h"
#include "server/pagefiles.h"
#include "server/server.h"

namespace vimbrel::server {

http::Handler Server::Handler() {
  auto router = std::make_shared<http::Router>();
  // Each route table has its own page-tag cache, so listeners share no state.
  auto pages = std::make_shared<PageFiles>(*parts_.web);

  auto add = [&](std::string_view pattern, http::Handler h) {
    if (auto ok = router->handle(pattern, std::move(h)); !ok) {
      // The table is fixed at build time: a bad pattern is a programming error.
      log::logf("route table: %v", ok.error());
      std::abort();
    }
  };
  auto op = [this](void (Server::*f)(http::Request&, http::ResponseWriter&)) {
    return [this, f](http::Request& r, http::ResponseWriter& w) { (this->*f)(r, w); };
  };

  add("GET /api/addresses", op(&Server::handleAddresses));
  add("POST /api/metric", op(&Server::handleMetric));
  add("POST /api/clienterror", op(&Server::handleClientError));
  add("POST /api/quit", localOnly(op(&Server::handleQuit)));
  add("/", [pages](http::Request& r, http::ResponseWriter& w) { pages->serveFiles(r, w); });
  add("GET /avatars/", [pages](http::Request& r, http::ResponseWriter& w) { pages->serveAvatars(r, w); });
  add("GET /fonts/", [pages](http::Request& r, http::ResponseWriter& w) { pages->serveFonts(r, w); });

  return [router](http::Request& r, http::ResponseWriter& w) { router->serve(r, w); };
}

}  // namespace vimbrel::server
