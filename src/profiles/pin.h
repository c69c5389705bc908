// PINs and session tokens.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vimbrel::profiles {

// The label hashed before a session token. Stored sessions depend on it: it never changes.
inline constexpr std::string_view kSessionLabel = "vimbrel-session:";  // 16 bytes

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

// A PIN as a profile keeps it.
struct SealedPIN {
  std::string salt;  // 16 raw bytes; empty for no PIN
  std::string hash;  // 32 raw bytes; empty for no PIN
};
// An empty PIN seals to nothing (the PIN is cleared); a valid PIN gets a new salt and its
// hash; any other text gives nothing at all. Hashes: call it without the server mutex.
std::optional<SealedPIN> sealPIN(std::string_view pin);
// Whether the PIN is the one sealed as salt and hash, compared in constant time. A PIN
// longer than 8 bytes is wrong without being hashed, so an oversized guess costs nothing;
// a damaged hash (any length but 32) never matches.
bool checkPIN(std::string_view pin, std::string_view salt, std::string_view hash);
// How many times hashPIN has run in this process (tests watch what a refusal costs).
std::uint64_t hashPINRuns();

}  // namespace vimbrel::profiles
