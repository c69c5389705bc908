// PINs and session tokens.
#pragma once

#include <string>
#include <string_view>

namespace vimbrel::profiles {

// 2n lower-hex characters of n bytes from the secure random source.
std::string randomHex(std::size_t n);
// n bytes from the secure random source.
std::string randomBytes(std::size_t n);
// PBKDF2 with HMAC-SHA-256 of the PIN's bytes and the salt, 100,000 iterations: 32 bytes.
// Slow on purpose (tens of milliseconds): never call it with the server mutex held.
std::string hashPIN(std::string_view pin, std::string_view salt);
// 4 to 8 ASCII digits.
bool validPIN(std::string_view pin);
// The session key stored for a session token: sha256Hex of the session label and the token.
std::string sessionKey(std::string_view token);

}  // namespace vimbrel::profiles
