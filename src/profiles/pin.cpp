#include "profiles/pin.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>

#include "base/text.h"
#include "devices/device.h"
#include "log/log.h"

namespace vimbrel::profiles {

namespace {

constexpr int kIterations = 100000;
constexpr std::size_t kHashSize = 32;
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kMaxPIN = 8;

std::atomic<std::uint64_t> hashRuns{0};

// Session tokens, salts and profile ids come from here: without a working secure random
// source nothing safe can be handed out, so the process stops.
void secureRandom(unsigned char* out, std::size_t n) {
  if (n == 0) return;
  if (n > static_cast<std::size_t>(std::numeric_limits<int>::max()) || RAND_bytes(out, static_cast<int>(n)) != 1) {
    log::line("the secure random source failed; stopping");
    std::abort();
  }
}

}  // namespace

std::string randomBytes(std::size_t n) {
  std::string out(n, '\0');
  secureRandom(reinterpret_cast<unsigned char*>(out.data()), n);
  return out;
}

std::string randomHex(std::size_t n) { return text::hexLower(randomBytes(n)); }

std::string hashPIN(std::string_view pin, std::string_view salt) {
  hashRuns.fetch_add(1, std::memory_order_relaxed);
  std::string out(kHashSize, '\0');
  // Only PINs of at most 8 bytes and 16-byte salts reach here in practice; anything
  // beyond int's range could not be passed to OpenSSL and gives a hash nothing matches.
  if (pin.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      salt.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      PKCS5_PBKDF2_HMAC(pin.data(), static_cast<int>(pin.size()), reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), kIterations, EVP_sha256(), static_cast<int>(kHashSize),
                        reinterpret_cast<unsigned char*>(out.data())) != 1) {
    return {};
  }
  return out;
}

bool validPIN(std::string_view pin) {
  return pin.size() >= 4 && pin.size() <= kMaxPIN &&
         std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string sessionKey(std::string_view token) { return devices::sha256Hex(kSessionLabel, token); }

std::optional<SealedPIN> sealPIN(std::string_view pin) {
  if (pin.empty()) return SealedPIN{};
  if (!validPIN(pin)) return std::nullopt;
  SealedPIN sealed;
  sealed.salt = randomBytes(kSaltSize);
  sealed.hash = hashPIN(pin, sealed.salt);
  if (sealed.hash.size() != kHashSize) return std::nullopt;
  return sealed;
}

bool checkPIN(std::string_view pin, std::string_view salt, std::string_view hash) {
  if (pin.size() > kMaxPIN || hash.size() != kHashSize) return false;
  const std::string got = hashPIN(pin, salt);
  return got.size() == kHashSize && CRYPTO_memcmp(got.data(), hash.data(), kHashSize) == 0;
}

std::uint64_t hashPINRuns() { return hashRuns.load(std::memory_order_relaxed); }

}  // namespace vimbrel::profiles
