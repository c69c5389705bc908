// connect.json: the server's connect code, the address last registered under it, when,
// and the last time stamp a signed request used. A credential file (mode 0600), written
// through the atomic writer, indented with two blanks.
//
// Thread-safety: pure functions over files; the connect client calls them under its `mu_`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"

namespace vimbrel::server {

inline constexpr const char* kConnectFile = "connect.json";

struct ConnectState {
  std::string code;      // the connect code, 9 letters
  std::string address;   // the address last registered; "" while not registered
  std::int64_t at = 0;   // Unix second of the last successful registration
  std::int64_t ts = 0;   // the last time stamp used in a signed request
};
template <class F>
void fields(F& f, ConnectState& x) {
  f("code", x.code);
  f("address", x.address);
  f("at", x.at);
  f("ts", x.ts);
}

// The stored state; nothing when the file is absent. Bytes that are not a state are
// copied aside (connect.json.unreadable) and read as nothing; a file that cannot be read
// is moved aside. An error only when the damaged file could not be kept aside: then it
// must not be written over.
Result<std::optional<ConnectState>> loadConnectState(const std::string& path);

// Writes the state, indented, mode 0600, atomically.
Result<void> saveConnectState(const std::string& path, const ConnectState& state);

// Whether the stored code may be kept: after dropping "-" and blanks and upper-casing, 9
// letters of the connect alphabet.
bool keepableCode(const std::string& code);

}  // namespace vimbrel::server
