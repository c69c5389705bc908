// The cryptography every part shares, each primitive one call over OpenSSL: SHA-256,
// standard Base64, the secure random source, constant-time comparison, Ed25519
// signatures over 32-byte seeds and AES-256-GCM boxes. Nothing here is hand-written
// cryptography; these are the shapes the wire formats need.
//
// Thread-safety: every function is safe from any thread at once (no state).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vimbrel::crypto {

inline constexpr std::size_t kSha256Size = 32;
inline constexpr std::size_t kSeedSize = 32;       // an Ed25519 private key's seed
inline constexpr std::size_t kPublicSize = 32;     // an Ed25519 public key
inline constexpr std::size_t kSignatureSize = 64;  // an Ed25519 signature
inline constexpr std::size_t kBoxKeySize = 32;     // an AES-256 key
inline constexpr std::size_t kNonceSize = 12;      // an AES-GCM nonce
inline constexpr std::size_t kTagSize = 16;        // an AES-GCM tag, at the box's end

// The 32 raw bytes of SHA-256, and the same as 64 lower-case hex digits.
std::string sha256(std::string_view bytes);
std::string sha256Hex(std::string_view bytes);

// Standard Base64 with its padding.
std::string toBase64(std::string_view bytes);
// Only standard Base64 with its padding (no blanks, no line ends, no URL alphabet):
// the bytes, or nothing.
std::optional<std::string> fromBase64(std::string_view text);

// n bytes of the secure random source; a failure is the source's own error.
Result<std::string> randomBytes(std::size_t n);

// Equal lengths and equal bytes, in time that depends only on the length.
bool sameBytes(std::string_view a, std::string_view b);

// The public key of a 32-byte seed.
Result<std::string> ed25519PublicOf(std::string_view seed);
// The 64-byte signature of the message under the seed's key.
Result<std::string> ed25519Sign(std::string_view seed, std::string_view message);
// Whether `signature` is the key's over the message (false for keys or signatures of
// the wrong length).
bool ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view signature);

// AES-256-GCM with no additional data: the ciphertext followed by its 16-byte tag.
Result<std::string> sealWith(std::string_view plain, std::string_view nonce, std::string_view key);
// The plain bytes of a box; "bad iv" for a nonce that is not 12 bytes, "bad key", and
// "the box does not open" for a box that is short, changed or sealed under another key.
Result<std::string> openWith(std::string_view box, std::string_view nonce, std::string_view key);

}  // namespace vimbrel::crypto
