#include "http/request_head.h"

#include "base/text.h"
#include "http/path.h"

namespace vimbrel::http {

namespace bhttp = boost::beast::http;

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
  for (const auto& field : msg) {
    if (field.name() == bhttp::field::host) ++hosts;
    parts.headers.add(std::string(field.name_string()), std::string(field.value()));
  }
  if ((msg.version() == 11 && hosts != 1) || hosts > 1) return std::unexpected(400);
  // A body framed by anything but chunked has no length we can trust.
  if (msg.count(bhttp::field::transfer_encoding) > 0 && !parser.chunked()) return std::unexpected(400);
  auto target = parseTarget(parts.target);
  if (!target) return std::unexpected(400);
  parts.path = std::move(target->path);
  parts.rawQuery = std::move(target->rawQuery);

  head.http10 = msg.version() == 10;
  head.keepAlive = parser.keep_alive();
  head.hasBody = !parser.is_done();
  head.bodyDrainable = !parser.chunked() && parser.content_length() && *parser.content_length() <= drainLimit;
  head.expectContinue = msg.version() == 11 && text::equalsIgnoreCase(parts.headers.get("Expect"), "100-continue");
  return head;
}

}  // namespace vimbrel::http
