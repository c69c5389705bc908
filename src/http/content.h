// Answers a GET or HEAD with one body (bytes in memory or an open file), honouring the
// conditional headers and byte ranges the way browsers, players and download tools
// expect of a web server:
//  - the entity tag is the "Etag" header the caller set on w.header() before the call
//    (none when it set none); "Last-Modified" is sent when a modification time is known;
//  - preconditions go in the standard order: If-Match (strong compare) or, without it,
//    If-Unmodified-Since, failing with 412; then If-None-Match (weak compare, a list or
//    "*"), answering 304 to GET and HEAD and 412 to other methods; then, only without
//    If-None-Match and only for GET and HEAD, If-Modified-Since, answering 304;
//  - a 304 carries no Content-Type, Content-Length or Content-Encoding, and no
//    Last-Modified when there is an entity tag (the tag is what caches revalidate with);
//  - "Range: bytes=" with one satisfiable range answers 206 with "Content-Range" and that
//    slice; for GET and HEAD, If-Range (a tag compared strongly, or a date equal to the
//    modification time) decides whether the range applies at all;
//  - several satisfiable ranges are answered 200 with the whole body: multipart answers
//    are not worth their cost for the clients we serve, and a full answer is always valid;
//  - a range set of which no range overlaps the body is 416 "invalid range: failed to
//    overlap" with "Content-Range: bytes */<size>", unless the body is empty (some
//    clients send a range with every request), which gets a plain 200;
//  - a malformed range ("bytes=abc", "bytes=5-1", a number beyond 2^63-1, a unit other
//    than bytes) is 416 "invalid range";
//  - the error answers drop Cache-Control, Etag, Last-Modified and Content-Encoding the
//    caller set for the body, so no error is cached as if it were the content.
// Other methods are served like GET, apart from the rules above that name GET and HEAD.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/request.h"
#include "http/response.h"

namespace vimbrel::http {

struct Content {
  // The body when fd < 0.
  std::string_view bytes;
  // An open file (not owned, not moved) of `size` bytes; used when fd >= 0.
  int fd = -1;
  std::uint64_t size = 0;
  // Picks the Content-Type by extension when the caller set none.
  std::string_view name;
  // Unix seconds; for Last-Modified, If-Modified-Since, If-Unmodified-Since and the date
  // form of If-Range. The epoch itself counts as unknown, as it does for most servers.
  std::optional<std::int64_t> modTime;
};

void serveContent(Request& req, ResponseWriter& w, const Content& c);

// The media type for a file name by its extension, compared in lower case;
// "application/octet-stream" for an unknown one.
std::string_view contentTypeFor(std::string_view name);

// The IMF-fixdate form of a moment ("Sun, 06 Nov 1994 08:49:37 GMT"), or "" for a moment
// outside the years 1 to 9999.
std::string httpDate(std::int64_t unixSeconds);

// Reads a date in any of the three forms HTTP allows (IMF-fixdate, the obsolete RFC 850
// form, asctime); nullopt when it is none of them or names an impossible date.
std::optional<std::int64_t> parseHttpDate(std::string_view text);

}  // namespace vimbrel::http
