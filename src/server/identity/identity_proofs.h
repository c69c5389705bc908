// Two free endpoints that let a caller check which server it reached before trusting it.
// GET /api/identity?nonce= signs the nonce with the server's Ed25519 identity key (how a
// friend's server checks an address still belongs to the friend it linked); POST
// /api/prove {"device","nonce"} answers a paired device's proof over the nonce and the
// address the device used. Both answer without a device token on every listener, and
// share one rate limit.
//
// Thread-safety: the handlers run side by side; the limit has its own lock, the device
// store's lock is held only for the look-up, and the signing and the HMAC run outside
// every lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "http/handler.h"
#include "server/identity/identity_limit.h"
#include "server/seams/clock.h"

namespace vimbrel::server {

// Written before the nonce that the identity answer signs: a friend's server checks the
// signature over the same bytes. No other message this key signs starts with it.
inline constexpr std::string_view kIdentityProofLabel = "vimbrel-identity-v1:";  // 20 bytes

// The server's Ed25519 identity seed (identity.key).
class IdentitySeed {
 public:
  virtual ~IdentitySeed() = default;
  virtual Result<std::string> identitySeed() const = 0;
};

// The proof keys of the paired devices.
class DeviceProofKeys {
 public:
  virtual ~DeviceProofKeys() = default;
  // The proof key (64 hex digits) of a known device that has one and has not expired.
  virtual std::optional<std::string> proofKeyOf(std::string_view id) const = 0;
};

// A nonce as both endpoints take it: 32 to 64 hexadecimal digits, either case.
bool identityNonce(std::string_view nonce);

// The origin a device's proof covers: the scheme the request came over, "://", and the
// Host header lower-cased, one final "." removed.
std::string proofOrigin(bool tls, std::string_view host);

class IdentityProofs {
 public:
  struct Needs {
    const IdentitySeed& seed;
    const DeviceProofKeys& devices;
    const Clock& clock;
  };
  explicit IdentityProofs(Needs needs);

  void handleIdentity(http::Request& r, http::ResponseWriter& w);
  void handleProve(http::Request& r, http::ResponseWriter& w);

 private:
  // False, with the 429 answered, when the key has had its share this minute.
  bool admit(const std::string& key, http::ResponseWriter& w);

  Needs needs_;
  IdentityLimit limit_;
};

}  // namespace vimbrel::server
