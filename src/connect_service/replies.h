// The connect service's answers: every one is JSON, refusals {"error": a sentence}.
//
// Thread-safety: pure functions over the writer they are given.
#pragma once

#include <string_view>

#include "http/response.h"

namespace vimbrel::connect_service {

// The sentences clients and people read; some are part of the wire's contract.
inline constexpr std::string_view kBadRequest = "bad request";
inline constexpr std::string_view kTooLarge = "the request is too large";
inline constexpr std::string_view kBusy = "too many requests; wait a minute";
inline constexpr std::string_view kUnavailable = "the records cannot be reached now; try again later";
inline constexpr std::string_view kAnotherServer = "this code belongs to another server";
inline constexpr std::string_view kOlder = "this request is older than the record";
inline constexpr std::string_view kClock =
    "the time stamp is too far from the service's clock; check this computer's clock";
inline constexpr std::string_view kBadSignature = "the signature does not match";
inline constexpr std::string_view kUnknown = "no server has this code";
inline constexpr std::string_view kNotFound = "there is nothing here";

// Writes `encoded` (JSON) with the status, as application/json, not to be cached.
void writeJson(http::ResponseWriter& w, int status, std::string_view encoded);
// {"error": sentence} with the status; 429 also says when to ask again.
void writeRefusal(http::ResponseWriter& w, int status, std::string_view sentence);

}  // namespace vimbrel::connect_service
