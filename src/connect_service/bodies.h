// The rules a request body must pass before the service looks at its records: one JSON
// object, each member of its form (ids of 64 lower-case hex digits, strict standard
// Base64 of the right lengths, an integer time stamp). Failures are the 400 sentences
// the client is answered with.
//
// Thread-safety: pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "connect/wire.h"
#include "connect_service/record_store.h"

namespace vimbrel::connect_service {

inline constexpr std::size_t kMinBox = 16;  // a tag and nothing sealed
inline constexpr std::size_t kMaxBox = 2048;

// A register body as raw bytes, its signature apart.
struct CheckedRegister {
  Record record;  // `registered` left 0
  std::string sig;
};
// A forget body as raw bytes.
struct CheckedForget {
  std::string id;
  std::int64_t ts = 0;
  std::string sig;
};

// The body read as a register or forget body: "bad request" when it is not one JSON
// object of members of the right kinds, "bad time stamp" when `ts` is missing or not an
// integer.
Result<connect::RegisterBody> readRegister(std::string_view text);
Result<connect::ForgetBody> readForget(std::string_view text);
Result<connect::FindBody> readFind(std::string_view text);
// Whether the text is one JSON object.
bool isObject(std::string_view text);

Result<CheckedRegister> checkRegister(const connect::RegisterBody& body);
Result<CheckedForget> checkForget(const connect::ForgetBody& body);

}  // namespace vimbrel::connect_service
