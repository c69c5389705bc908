/*
 * Turns OpenSSL's C calls into functions over byte strings: input comes in as views, results go
 * out as new strings, and OpenSSL's failures come back as values. Each OpenSSL object sits in a
 * unique_ptr, so an early return frees it. Signing and public-key derivation rebuild the key from
 * its seed through privateKeyOf; sealWith and openWith check sizes, then share gcm. OpenSSL queues
 * errors per thread: openSSLError empties that queue into a message, and a rejected signature or
 * box clears it, so no stale cause surfaces later.
 */
#include "crypto/crypto.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <limits>
#include <memory>

#include "base/text.h"

namespace vimbrel::crypto {
namespace {

const unsigned char* bytesOf(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytesOf(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// OpenSSL's own words for its last failure, for an error that says what broke.
std::string openSSLError(std::string_view what) {
  // This takes the oldest queued error; the rest are dropped so they cannot turn up in an
  // unrelated message.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(what);
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return std::string(what) + ": " + text;
}

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using MdContext = std::unique_ptr<EVP_MD_CTX, MdFree>;
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

bool isBase64Letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// OpenSSL takes many lengths as int; a size above 2147483647 would change its value in the cast.
bool fitsInt(std::size_t n) { return n <= static_cast<std::size_t>(std::numeric_limits<int>::max()); }

}  // namespace

std::string sha256(std::string_view bytes) {
  std::string out(kSha256Size, '\0');
  SHA256(bytesOf(bytes), bytes.size(), bytesOf(out));
  return out;
}

std::string sha256Hex(std::string_view bytes) { return text::hexLower(sha256(bytes)); }

std::string toBase64(std::string_view bytes) {
  // Four characters for every three bytes begun, plus one for the NUL EVP_EncodeBlock writes: 5
  // bytes need 4 * 2 + 1 = 9, and the resize drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(bytesOf(out), bytesOf(bytes), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::string> fromBase64(std::string_view text) {
  // EVP_DecodeBlock tolerates blanks at either end, so length and alphabet are checked here first.
  if (text.size() % 4 != 0 || !fitsInt(text.size())) return std::nullopt;
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  for (std::size_t i = 0; i < text.size() - pad; ++i) {
    if (!isBase64Letter(text[i])) return std::nullopt;
  }
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(bytesOf(out), bytesOf(text), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as zero bytes: "QQ==" gives 3, less a pad of 2 leaves the
  // single byte "A".
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

Result<std::string> randomBytes(std::size_t n) {
  std::string out(n, '\0');
  if (!fitsInt(n) || RAND_bytes(bytesOf(out), static_cast<int>(n)) != 1) {
    return fail(openSSLError("the secure random source failed"));
  }
  return out;
}

bool sameBytes(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp does not stop at the first difference; empty views skip it because their data()
  // may be null.
  return a.size() == b.size() && (a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0);
}

namespace {

Result<Key> privateKeyOf(std::string_view seed) {
  if (seed.size() != kSeedSize) return fail("an Ed25519 seed has 32 bytes");
  Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytesOf(seed), seed.size()));
  if (!key) return fail(openSSLError("Ed25519 key"));
  return key;
}

}  // namespace

Result<std::string> ed25519PublicOf(std::string_view seed) {
  Result<Key> key = privateKeyOf(seed);
  if (!key) return fail(key.error());
  std::string pub(kPublicSize, '\0');
  std::size_t len = pub.size();
  // `len` carries the buffer's size in and the written size out.
  if (EVP_PKEY_get_raw_public_key(key->get(), bytesOf(pub), &len) != 1 || len != kPublicSize) {
    return fail(openSSLError("Ed25519 public key"));
  }
  return pub;
}

Result<std::string> ed25519Sign(std::string_view seed, std::string_view message) {
  Result<Key> key = privateKeyOf(seed);
  if (!key) return fail(key.error());
  MdContext ctx(EVP_MD_CTX_new());
  std::string sig(kSignatureSize, '\0');
  std::size_t len = sig.size();
  // The digest stays null because Ed25519 hashes internally, and it needs the one-shot
  // EVP_DigestSign, having no streaming form.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key->get()) != 1 ||
      EVP_DigestSign(ctx.get(), bytesOf(sig), &len, bytesOf(message), message.size()) != 1 || len != kSignatureSize) {
    return fail(openSSLError("Ed25519 signature"));
  }
  return sig;
}

bool ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view signature) {
  if (publicKey.size() != kPublicSize || signature.size() != kSignatureSize) return false;
  Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytesOf(publicKey), publicKey.size()));
  MdContext ctx(EVP_MD_CTX_new());
  // EVP_DigestVerify can also return a negative error, so only exactly 1 counts as a match.
  const bool ok = key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                  EVP_DigestVerify(ctx.get(), bytesOf(signature), signature.size(), bytesOf(message),
                                   message.size()) == 1;
  ERR_clear_error();
  return ok;
}

namespace {

// One AES-256-GCM pass over `in`; sealing appends the tag, opening checks it.
Result<std::string> gcm(bool seal, std::string_view in, std::string_view nonce, std::string_view key,
                        std::string_view tag) {
  CipherContext ctx(EVP_CIPHER_CTX_new());
  std::string out(in.size(), '\0');
  int len = 0;
  // The order matters: cipher and direction first, then the nonce length, then key and nonce, with
  // -1 keeping the direction. Key and nonce go in as bare pointers, so callers must have checked
  // their sizes. Empty input skips the update and leaves `len` at 0.
  if (!ctx || !fitsInt(in.size()) ||
      EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, seal ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, bytesOf(key), bytesOf(nonce), -1) != 1 ||
      (!in.empty() && EVP_CipherUpdate(ctx.get(), bytesOf(out), &len, bytesOf(in), static_cast<int>(in.size())) != 1)) {
    return fail(openSSLError("AES-256-GCM"));
  }
  std::string tagCopy(tag);
  if (!seal && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tagCopy.data()) != 1) {
    return fail(openSSLError("AES-256-GCM"));
  }
  int last = 0;
  // When opening, this is where the tag is checked; until it succeeds the decrypted bytes in `out`
  // are unauthenticated, so a failure discards them. GCM adds no final bytes, hence `last` goes
  // unused.
  if (EVP_CipherFinal_ex(ctx.get(), bytesOf(out) + len, &last) != 1) {
    ERR_clear_error();
    return fail("the box does not open");
  }
  if (seal) {
    // The tag exists only after the final call; 100 plain bytes make a box of 116.
    std::string made(kTagSize, '\0');
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), made.data()) != 1) {
      return fail(openSSLError("AES-256-GCM tag"));
    }
    out += made;
  }
  return out;
}

}  // namespace

// The nonce is not put in the box: the caller must keep it for openWith and never reuse it under
// the same key.
Result<std::string> sealWith(std::string_view plain, std::string_view nonce, std::string_view key) {
  if (nonce.size() != kNonceSize) return fail("bad iv");
  if (key.size() != kBoxKeySize) return fail("bad key");
  return gcm(true, plain, nonce, key, {});
}

Result<std::string> openWith(std::string_view box, std::string_view nonce, std::string_view key) {
  if (nonce.size() != kNonceSize) return fail("bad iv");
  if (key.size() != kBoxKeySize) return fail("bad key");
  // A shorter box would make the subtraction below wrap around; exactly 16 bytes is a box of empty
  // text.
  if (box.size() < kTagSize) return fail("the box does not open");
  return gcm(false, box.substr(0, box.size() - kTagSize), nonce, key, box.substr(box.size() - kTagSize));
}

}  // namespace vimbrel::crypto
