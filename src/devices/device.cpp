#include "devices/device.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <cstdlib>
#include <limits>

#include "base/text.h"
#include "log/log.h"

namespace vimbrel::devices {

namespace {

// Tokens and codes are credentials: without a working secure random source there is
// nothing safe to hand out, so the process stops rather than issue guessable ones.
void secureRandom(unsigned char* out, std::size_t n) {
  if (RAND_bytes(out, static_cast<int>(n)) != 1) {
    log::line("the secure random source failed; stopping");
    std::abort();
  }
}

}  // namespace

std::string sha256Hex(std::string_view label, std::string_view secret) {
  // Every request of a device hashes its token twice: the digest is fetched from the
  // provider once (an implicit fetch takes locks each time) and each thread keeps one
  // context.
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  struct Context {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(ctx); }
  };
  thread_local Context local;
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_MD_CTX* ctx = local.ctx;
  const bool ok = sha256 != nullptr && ctx != nullptr && EVP_DigestInit_ex2(ctx, sha256, nullptr) == 1 &&
                  EVP_DigestUpdate(ctx, label.data(), label.size()) == 1 &&
                  EVP_DigestUpdate(ctx, secret.data(), secret.size()) == 1 &&
                  EVP_DigestFinal_ex(ctx, digest.data(), &size) == 1;
  if (!ok) {
    // Only an allocation failure inside OpenSSL gets here; an empty hash matches nothing.
    return {};
  }
  return text::hexLower(std::span(digest).first(size));
}

std::string deviceID(std::string_view token) { return sha256Hex(kIdLabel, token).substr(0, 16); }

std::string shortID(std::string_view id) { return std::string(id.substr(0, 8)); }

PairedDevice sealDevice(std::string_view token, PairedDevice d) {
  d.authHash = sha256Hex(kAuthLabel, token);
  d.proofKey = sha256Hex(kProofLabel, token);
  return d;
}

std::string newToken() {
  std::array<unsigned char, 24> bytes{};
  secureRandom(bytes.data(), bytes.size());
  return text::hexLower(bytes);
}

std::string randomDigits(int n) {
  std::string out;
  if (n <= 0) return out;
  out.reserve(static_cast<std::size_t>(n));
  std::array<unsigned char, 32> pool{};
  while (out.size() < static_cast<std::size_t>(n)) {
    secureRandom(pool.data(), pool.size());
    for (unsigned char b : pool) {
      // 250 is the largest multiple of 10 below 256: bytes from it up would favour 0-5.
      if (b >= 250) continue;
      out.push_back(static_cast<char>('0' + b % 10));
      if (out.size() == static_cast<std::size_t>(n)) break;
    }
  }
  return out;
}

bool sameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<std::string> proofFor(std::string_view proofKeyHex, std::string_view nonce, std::string_view origin) {
  const auto key = text::fromHex(proofKeyHex);
  if (!key || key->empty() || key->size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return std::nullopt;
  }
  std::string message;
  message.reserve(kProveLabel.size() + nonce.size() + 1 + origin.size());
  message.append(kProveLabel).append(nonce).append("|").append(origin);
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int size = 0;
  if (HMAC(EVP_sha256(), key->data(), static_cast<int>(key->size()),
           reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac.data(), &size) == nullptr) {
    return std::nullopt;
  }
  return text::hexLower(std::span(mac).first(size));
}

}  // namespace vimbrel::devices
