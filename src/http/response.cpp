/*
 * Supplies what a ResponseWriter does when it overrides nothing, plus the plain-text error answers
 * and the reason phrases. Shared bytes and file contents both end in the writer's own virtual
 * write(), so a writer that counts or changes bytes sees them there. The error helpers set headers
 * first, then the status, then the body, since the connection's writer copies the headers when the
 * status is set.
 */
#include "http/response.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include "base/format.h"
#include "base/os.h"
#include "http/sockets.h"

namespace vimbrel::http {

const Error ErrClientGone("http: the client went away");
const Error ErrBodyNotAllowed("http: request method or answer status does not allow a body");

Result<void> ResponseWriter::sendFile(int fd, std::uint64_t offset, std::uint64_t length) {
  return copyFile(*this, fd, offset, length);
}

Result<void> ResponseWriter::writeShared(std::shared_ptr<const void>, std::string_view bytes) { return write(bytes); }

Result<void> copyFile(ResponseWriter& w, int fd, std::uint64_t offset, std::uint64_t length) {
  // A length of 150000 takes a 65536-byte buffer and, when reads come back full, rounds of 65536,
  // 65536 and 18928 bytes. A length of 0 skips the loop and succeeds without calling write().
  std::string buf(std::min<std::uint64_t>(length, 64 * 1024), '\0');
  while (length > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, buf.size()));
    long n = sockets::readAt(fd, buf.data(), want, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errorf("read file: %s", os::errnoText(errno)));
    // End of file before `length` bytes is an error, as going on would read nothing for ever; what
    // was written before stays written.
    if (n == 0) return fail("read file: the file is shorter than expected");
    auto wrote = w.write(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    if (!wrote) return wrote;
    offset += static_cast<std::uint64_t>(n);
    length -= static_cast<std::uint64_t>(n);
  }
  return {};
}

void writeError(ResponseWriter& w, int status, std::string_view sentence) {
  Headers& h = w.header();
  // A length set for another body would be kept as the declared one and could make the write below
  // fail.
  h.remove("Content-Length");
  h.set("Content-Type", "text/plain; charset=utf-8");
  h.set("X-Content-Type-Options", "nosniff");
  w.writeHeader(status);
  std::string body(sentence);
  body.push_back('\n');
  (void)w.write(body);
}

void writeNotFound(ResponseWriter& w) { writeError(w, 404, "404 page not found"); }

std::string_view statusText(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    // writeHeader() lets through unlisted codes such as 299, whose status line then ends after the
    // blank.
    default: return "";
  }
}

}  // namespace vimbrel::http
