// How a request target becomes the path that routing and every check see.
//
// The path is decoded exactly once, before anything looks at it, and then cleaned:
//  - percent escapes are decoded everywhere, "%2F" included, so "/api%2Flibrary" is
//    "/api/library" (no handler ever sees an escaped character, and no spelling reaches
//    a route that the plain spelling would not);
//  - a malformed escape ("%zz", "%4"), a decoded NUL or other control character, and
//    text that is not valid UTF-8 are refused (400);
//  - empty segments and "." are dropped and ".." removes the segment before it, never
//    going above the root: "//api/./x/../library" is "/api/library", "/../etc" is "/etc";
//  - a final "/" stays when the decoded path had one ("/fonts/" stays a folder path);
//  - letter case is kept: "/API/library" is a different path, which no API route takes.
// The query is kept as sent and decoded per parameter when asked for.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace vimbrel::http {

struct Target {
  std::string path;       // decoded and cleaned
  std::string rawQuery;   // after the first "?", as sent
  std::string authority;  // the absolute form's "host[:port]", as sent; "" for the origin form
};

// Accepts the origin form ("/a/b?q") and the absolute form ("http://host/a/b?q"), whose
// authority must not be empty.
Result<Target> parseTarget(std::string_view target);

// Decodes percent escapes of a path; see the rules above.
Result<std::string> unescapePath(std::string_view raw);

// Cleans a decoded path; see the rules above. The result always begins with "/".
std::string cleanPath(std::string_view decoded);

// Query parameters in their order, decoded ("+" is a blank); a pair with a malformed
// escape is skipped.
std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view rawQuery);

}  // namespace vimbrel::http
