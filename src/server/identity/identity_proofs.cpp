/*
 * Answers a caller's nonce with proof of identity: a signature beside the public key, or a paired
 * device's proof tied to the origin it used. Both handlers forbid caching and then pass admit
 * before reading any input, so malformed requests use up the limit too. The nonce is checked
 * before a key is fetched. Keys come through the two interfaces in Needs, and the limiter is the
 * only state that changes between requests.
 */
#include "server/identity/identity_proofs.h"

#include "base/text.h"
#include "crypto/crypto.h"
#include "devices/device.h"
#include "http/request.h"
#include "http/response.h"
#include "server/answers.h"

namespace vimbrel::server {

namespace {

// Stands in for an unknown device's proof key, so that asking about a device that is not
// there costs the same HMAC as asking about one that is; its proof is never sent.
constexpr std::string_view kStandByProofKey = "5f0c1e7a9b3d48c2a6e1f0b7d9c3a5e8417b2d6f9e0c3a8b5d1f7e2c9a4b6d03";

struct IdentityAnswer {
  std::string pub;
  std::string sig;
};
template <class F>
void fields(F& f, IdentityAnswer& x) {
  f("pub", x.pub);
  f("sig", x.sig);
}

struct ProofAnswer {
  std::string proof;
};
template <class F>
void fields(F& f, ProofAnswer& x) {
  f("proof", x.proof);
}

struct ProveBody {
  std::string device;
  std::string nonce;
};
template <class F>
void fields(F& f, ProveBody& x) {
  f("device", x.device);
  f("nonce", x.nonce);
}

}  // namespace

// The upper bound also limits how much caller-chosen text gets signed.
bool identityNonce(std::string_view nonce) { return nonce.size() >= 32 && nonce.size() <= 64 && text::hexDigits(nonce); }

std::string proofOrigin(bool tls, std::string_view host) {
  std::string h = text::asciiLower(host);
  if (h.ends_with('.')) h.pop_back();
  return std::string(tls ? "https" : "http") + "://" + h;
}

// needs_ and limit_ hold references, so the seed, device keys and clock must outlive this object.
IdentityProofs::IdentityProofs(Needs needs) : needs_(needs), limit_(needs.clock) {}

bool IdentityProofs::admit(const std::string& key, http::ResponseWriter& w) {
  if (limit_.allowed(key)) return true;
  // Matches kIdentityWindow, after which earlier requests no longer count; change the two
  // together.
  w.header().set("Retry-After", "60");
  http::writeError(w, 429, "Too many requests. Try again in a minute.");
  return false;
}

void IdentityProofs::handleIdentity(http::Request& r, http::ResponseWriter& w) {
  // A proof is for the one caller that asked, never for a cache between.
  w.header().set("Cache-Control", "no-store");
  if (!admit(r.remoteHost(), w)) return;
  const std::string nonce = r.query("nonce");
  if (!identityNonce(nonce)) {
    http::writeError(w, 400, "bad nonce");
    return;
  }
  auto seed = needs_.seed.identitySeed();
  if (!seed) {
    http::writeError(w, 500, "no identity");
    return;
  }
  auto pub = crypto::ed25519PublicOf(*seed);
  // Signs the nonce exactly as it was sent, letter case included, so a checker must use the same
  // characters.
  auto sig = crypto::ed25519Sign(*seed, std::string(kIdentityProofLabel) + nonce);
  if (!pub || !sig) {
    http::writeError(w, 500, "no identity");
    return;
  }
  writeJSON(w, IdentityAnswer{crypto::toBase64(*pub), crypto::toBase64(*sig)});
}

void IdentityProofs::handleProve(http::Request& r, http::ResponseWriter& w) {
  w.header().set("Cache-Control", "no-store");
  // The prefix gives this endpoint its own 20 a minute per address, while both endpoints still
  // draw on the shared 300.
  if (!admit("prove:" + r.remoteHost(), w)) return;
  ProveBody body;
  if (!readJSON(r, 1024, body)) {
    http::writeError(w, 400, "bad request");
    return;
  }
  // Lower-cased first, so an id sent in capitals finds the same device.
  const std::string device = text::asciiLower(body.device);
  if (!identityNonce(body.nonce) || device.size() != 16 || !text::hexDigits(device)) {
    http::writeError(w, 400, "bad request");
    return;
  }
  const std::string origin = proofOrigin(r.isTLS(), r.header("Host"));
  const std::optional<std::string> key = needs_.devices.proofKeyOf(device);
  // Computed before key is tested: returning early for an unknown device would make that answer
  // come sooner. A missing key and a failed proof then get the same 404.
  const std::optional<std::string> proof = devices::proofFor(key ? *key : kStandByProofKey, body.nonce, origin);
  if (!key || !proof) {
    http::writeError(w, 404, "unknown device");
    return;
  }
  writeJSON(w, ProofAnswer{*proof});
}

}  // namespace vimbrel::server
