// Feeds arbitrary bytes to the request path of the HTTP core: the header parser with
// the listener's limits, the checks that turn a header into a request, the path and
// query decoding, the router over a table shaped like the real one, and the header,
// cookie and query accessors handlers use. Any crash, sanitizer report or broken
// invariant (a routed path that is not canonical) is a finding.
#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http/path.h"
#include "http/request_head.h"
#include "http/router.h"

using namespace vimbrel;

namespace {

http::Router& table() {
  static http::Router* r = [] {
    auto* t = new http::Router();
    const char* patterns[] = {
        "GET /api/library",        "POST /api/rescan",          "GET /api/media/{id}",
        "GET /api/media/{id}/hls/{rest...}", "POST /api/profiles/select", "POST /api/profiles/{id}",
        "DELETE /api/wishlist/{kind}/{id}",  "GET /app/{name}",          "/",
        "GET /avatars/",           "GET /fonts/",               "GET /api/addresses",
    };
    for (const char* p : patterns) {
      if (!t->handle(p, [](http::Request&, http::ResponseWriter&) {})) std::abort();
    }
    return t;
  }();
  return *r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace bhttp = boost::beast::http;
  bhttp::request_parser<bhttp::empty_body> parser;
  parser.header_limit(64 * 1024);
  parser.body_limit(boost::none);
  parser.eager(false);
  boost::system::error_code ec;
  parser.put(boost::asio::buffer(data, size), ec);
  if (ec || !parser.is_header_done()) {
    // Not a whole header: the target alone still goes through path decoding.
    std::string_view raw(reinterpret_cast<const char*>(data), size);
    auto t = http::parseTarget(raw.substr(0, raw.find(' ')));
    if (t && http::cleanPath(t->path) != t->path) std::abort();
    return 0;
  }
  auto head = http::readRequestHead(parser, "127.0.0.1:1", 256 * 1024);
  if (!head) {
    if (head.error() != 400 && head.error() != 505) std::abort();
    return 0;
  }
  const auto& parts = head->parts;
  if (http::cleanPath(parts.path) != parts.path || parts.path.empty() || parts.path.front() != '/') std::abort();
  http::Request req(parts, nullptr, {});
  std::vector<std::pair<std::string, std::string>> values;
  std::string pattern = table().match(req.method(), req.path(), &values);
  if (pattern.empty()) std::abort();  // "/" takes everything
  for (const auto& [k, v] : values) {
    if (k != "rest" && (v.empty() || v.find('/') != std::string::npos)) std::abort();
  }
  (void)req.query("auth");
  (void)req.cookie("vimbrel_device");
  (void)req.header("X-Vimbrel-Device");
  (void)req.remoteHost();
  (void)http::parseQuery(req.rawQuery());
  return 0;
}
