// A paired device and the labelled hashes that identify it. A device proves itself with
// a token of 48 lower-case hex characters that the server hands out once, at pairing,
// and never stores; devices.json keeps only hashes of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace vimbrel::devices {

// The purpose labels written before a token that is hashed. Stored files and clients
// that compute device proofs depend on them: they never change.
inline constexpr std::string_view kIdLabel = "vimbrel-id:";           // 11 bytes: the device id
inline constexpr std::string_view kAuthLabel = "vimbrel-auth:";       // 13 bytes: the auth hash
inline constexpr std::string_view kProofLabel = "vimbrel-proof:";     // 14 bytes: the proof key
inline constexpr std::string_view kProveLabel = "vimbrel-prove-v1:";  // 17 bytes: a device proof

// The 64 lower-case hex digits of SHA-256 over the label's bytes followed by the secret's.
std::string sha256Hex(std::string_view label, std::string_view secret);

// One paired device as devices.json stores it (field order is the key order).
struct PairedDevice {
  std::string name;                  // at most 60 bytes
  std::int64_t added = 0;            // pairing time, Unix seconds
  bool guest = false;                // made from a share invite ("guest", left out when false)
  std::vector<std::string> folders;  // a guest's only folders; empty = all
  int kbps = 0;                      // a guest's speed limit; 0 = none
  bool server = false;               // a friend's server (always also a guest)
  int screens = 0;                   // a friend's server's streams (1 to 6)
  bool downloads = false;            // shown only; no access decision reads it
  std::string pub;                   // a friend's server's Ed25519 key, Base64 as sent
  std::int64_t seen = 0;             // last note, Unix seconds; 0 = never (never expires)
  std::string by;                    // who approved a television's pairing
  std::string profile;               // the profile id the device chose last ("" = none yet)
  std::string authHash;              // sha256Hex(kAuthLabel, token)
  std::string proofKey;              // sha256Hex(kProofLabel, token)
  std::string id;                    // not stored: the short id, in a request's copy

  bool operator==(const PairedDevice&) const = default;
};

template <class F>
void fields(F& f, PairedDevice& x) {
  f("name", x.name);
  f("added", x.added);
  f.omitEmpty("guest", x.guest);
  f.omitEmpty("folders", x.folders);
  f.omitEmpty("kbps", x.kbps);
  f.omitEmpty("server", x.server);
  f.omitEmpty("screens", x.screens);
  f.omitEmpty("downloads", x.downloads);
  f.omitEmpty("pub", x.pub);
  f.omitEmpty("seen", x.seen);
  f.omitEmpty("by", x.by);
  f.omitEmpty("profile", x.profile);
  f.omitEmpty("authHash", x.authHash);
  f.omitEmpty("proofKey", x.proofKey);
}

// The first 16 hex digits of sha256Hex(kIdLabel, token).
std::string deviceID(std::string_view token);
// The first 8 characters of an id (an id of 8 or fewer is its own short id).
std::string shortID(std::string_view id);
// The device with its authHash and proofKey computed from the token.
PairedDevice sealDevice(std::string_view token, PairedDevice d);
// A new token: 24 bytes of the secure random source as 48 lower-case hex characters.
std::string newToken();
// n random decimal digits, without the bias of taking a byte modulo 10.
std::string randomDigits(int n);
// Equal lengths and equal bytes, in time that depends only on the length.
bool sameSecret(std::string_view a, std::string_view b);

// The hex HMAC-SHA-256, keyed with the proof key's decoded bytes, over kProveLabel, the
// nonce, "|" and the origin; nothing when the key is not hex or decodes to nothing.
std::optional<std::string> proofFor(std::string_view proofKeyHex, std::string_view nonce, std::string_view origin);

}  // namespace vimbrel::devices
