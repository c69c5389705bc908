#include "http/request_head.h"

#include <charconv>

#include "base/text.h"
#include "http/ip.h"
#include "http/path.h"

namespace vimbrel::http {

namespace bhttp = boost::beast::http;

namespace {

bool hostNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// A port as an authority writes it: digits only, 1 to 65535.
bool validPort(std::string_view p) {
  if (p.empty() || p.size() > 5) return false;
  unsigned v = 0;
  auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
  return ec == std::errc() && end == p.data() + p.size() && v >= 1 && v <= 65535;
}

}  // namespace

bool validHost(std::string_view host) {
  std::string_view rest;
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view literal = host.substr(1, close - 1);
    if (literal.find(':') == std::string_view::npos || !parseIP(literal)) return false;
    rest = host.substr(close + 1);
  } else {
    const std::size_t colon = host.find(':');
    const std::string_view name = host.substr(0, colon);
    if (name.empty()) return false;
    for (char c : name) {
      if (!hostNameChar(c)) return false;
    }
    if (colon != std::string_view::npos) rest = host.substr(colon);
  }
  if (rest.empty()) return true;
  return rest.front() == ':' && validPort(rest.substr(1));
}

std::expected<RequestHead, int> readRequestHead(const bhttp::request_parser<bhttp::empty_body>& parser,
                                                std::string remoteAddr, std::size_t drainLimit) {
  const auto& msg = parser.get();
  if (msg.version() != 11 && msg.version() != 10) return std::unexpected(505);
  RequestHead head;
  Request::Parts& parts = head.parts;
  parts.method = std::string(msg.method_string());
  parts.target = std::string(msg.target());
  parts.versionMinor = msg.version() % 10;
  parts.remoteAddr = std::move(remoteAddr);
  std::size_t hosts = 0;
  std::size_t origins = 0;
  std::size_t lengths = 0;
  std::size_t encodings = 0;
  for (const auto& field : msg) {
    switch (field.name()) {
      case bhttp::field::host: ++hosts; break;
      case bhttp::field::origin: ++origins; break;
      case bhttp::field::content_length: ++lengths; break;
      case bhttp::field::transfer_encoding: ++encodings; break;
      default: break;
    }
    parts.headers.add(std::string(field.name_string()), std::string(field.value()));
  }
  // One Host (HTTP/1.0 may leave it out) that reads as a host and a real port, and at
  // most one Origin: every check after this one reads the first value of each, so a
  // second one must never come in.
  if ((msg.version() == 11 && hosts != 1) || hosts > 1 || origins > 1) return std::unexpected(400);
  const std::string_view host = parts.headers.get("Host");
  if (hosts == 1 && !validHost(host)) return std::unexpected(400);
  // The framing is one Content-Length of digits, or exactly "Transfer-Encoding: chunked";
  // anything else has no length we can trust.
  if (lengths > 1 || (lengths == 1 && encodings > 0)) return std::unexpected(400);
  if (lengths == 1) {
    const std::string_view len = parts.headers.get("Content-Length");
    if (len.empty() || len.find_first_not_of("0123456789") != std::string_view::npos) return std::unexpected(400);
  }
  if (encodings > 1) return std::unexpected(400);
  if (encodings == 1 &&
      (!text::equalsIgnoreCase(text::trim(parts.headers.get("Transfer-Encoding"), text::kBlanks), "chunked") ||
       !parser.chunked())) {
    return std::unexpected(400);
  }
  auto target = parseTarget(parts.target);
  if (!target) return std::unexpected(400);
  // The absolute form names a host of its own; it must be the Host's, so that the host the
  // front checks is the one the request was written for.
  if (!target->authority.empty() && (hosts != 1 || !text::equalsIgnoreCase(target->authority, host))) {
    return std::unexpected(400);
  }
  parts.path = std::move(target->path);
  parts.rawQuery = std::move(target->rawQuery);

  head.http10 = msg.version() == 10;
  head.keepAlive = parser.keep_alive();
  head.hasBody = !parser.is_done();
  head.chunked = parser.chunked();
  head.bodyLength = parser.content_length() ? *parser.content_length() : 0;
  head.bodyDrainable = !parser.chunked() && parser.content_length() && *parser.content_length() <= drainLimit;
  head.expectContinue = msg.version() == 11 && text::equalsIgnoreCase(parts.headers.get("Expect"), "100-continue");
  return head;
}

}  // namespace vimbrel::http
