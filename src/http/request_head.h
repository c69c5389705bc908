// From a parsed request header to the request a handler sees, with the checks the
// protocol asks for. Shared by the connection engine and the request fuzzer, so that
// what is fuzzed is what serves. Internal to the HTTP core: it speaks Beast.
#pragma once

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstddef>
#include <expected>
#include <string>

#include "http/request.h"

namespace vimbrel::http {

struct RequestHead {
  Request::Parts parts;
  bool keepAlive = true;
  bool http10 = false;
  bool hasBody = false;
  // Small enough, with a known length, to be read and dropped when the handler leaves it.
  bool bodyDrainable = false;
  bool expectContinue = false;
};

// The head, or the status of the protocol error to answer before closing: 400 for a
// missing or repeated Host, a body framed by something other than chunked, or a target
// that does not decode to a clean path; 505 for a version other than 1.0 and 1.1.
std::expected<RequestHead, int> readRequestHead(
    const boost::beast::http::request_parser<boost::beast::http::empty_body>& parser, std::string remoteAddr,
    std::size_t drainLimit);

}  // namespace vimbrel::http
