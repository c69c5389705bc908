// From a parsed request header to the request a handler sees, with the checks the
// protocol asks for. Shared by the connection engine and the request fuzzer, so that
// what is fuzzed is what serves. Internal to the HTTP core: it speaks Beast.
#pragma once

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "http/request.h"

namespace vimbrel::http {

struct RequestHead {
  Request::Parts parts;
  bool keepAlive = true;
  bool http10 = false;
  bool hasBody = false;
  bool chunked = false;
  std::uint64_t bodyLength = 0;  // the declared Content-Length (0 when chunked)
  // Small enough, with a known length, to be read and dropped when the handler leaves it.
  bool bodyDrainable = false;
  bool expectContinue = false;
};

// The head, or the status of the protocol error to answer before closing: 400 for a
// missing or repeated Host, a Host that is not a host name or IP literal with an optional
// port from 1 to 65535, a repeated Origin, a body framed by anything but one Content-Length
// of digits or exactly "Transfer-Encoding: chunked", a target that does not decode to a
// clean path, or an absolute-form target whose authority is not the Host; 505 for a
// version other than 1.0 and 1.1.
// A Host field's value: a host name (letters, digits, "-._~"), an IPv4 literal or a
// bracketed IPv6 literal, then optionally ":" and a port from 1 to 65535.
bool validHost(std::string_view host);

std::expected<RequestHead, int> readRequestHead(
    const boost::beast::http::request_parser<boost::beast::http::empty_body>& parser, std::string remoteAddr,
    std::size_t drainLimit);

}  // namespace vimbrel::http
