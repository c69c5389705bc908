/*
 * Answers with one constant HTML page and fixed headers, taking nothing from the request.
 */
#include "connect_service/pages.h"

#include <string_view>

namespace vimbrel::connect_service {

namespace {

// Plain markup only: the policy sent with it, default-src 'none', makes a browser block scripts,
// styles and images added here.
constexpr std::string_view kPage =
    "<!doctype html>\n"
    "<html lang=\"en\">\n"
    "<head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<title>Vimbrel</title></head>\n"
    "<body>\n"
    "<h1>Vimbrel</h1>\n"
    "<p>Open this code with the Vimbrel app: scan it from the app's own camera screen.</p>\n"
    "</body>\n"
    "</html>\n";

}  // namespace

void handlePicturePage(http::Request&, http::ResponseWriter& w) {
  w.header().set("Content-Type", "text/html; charset=utf-8");
  w.header().set("Content-Security-Policy", "default-src 'none'");
  // no-cache lets a browser keep the page but makes it ask again before reusing it.
  w.header().set("Cache-Control", "no-cache");
  w.header().set("X-Content-Type-Options", "nosniff");
  w.header().set("Referrer-Policy", "no-referrer");
  w.writeHeader(200);
  (void)w.write(kPage);  // a client that left needs no page
}

}  // namespace vimbrel::connect_service
