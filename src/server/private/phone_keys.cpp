/*
 * Turns a phone key into its stored and signing forms and reads the credentials a request carries.
 * The key's hash names the phone, while deriveSigs makes the pid and HMAC key pairs it may sign
 * with. For a signed request, parseSignatureHeader splits the header, requestText joins its stamp
 * and nonce to the method and the address from requestURI, and requestSignature computes the value
 * to compare with the one sent. No state is kept between calls, and unusable credentials come back
 * as an empty string or nothing.
 */
#include "server/private/phone_keys.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "base/format.h"
#include "base/text.h"
#include "devices/device.h"
#include "devices/store.h"

namespace vimbrel::server {

namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kPassBytes = 24;
constexpr std::size_t kPidLength = 16;
constexpr std::size_t kSignatureLength = 64;
constexpr std::size_t kMinNonce = 16;
constexpr std::size_t kMaxNonce = 32;
// More digits than any time stamp within reach of now, fewer than an int64 overflows at.
constexpr std::size_t kMaxStampDigits = 18;

bool lowerHex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool lowerHexOf(std::string_view s, std::size_t min, std::size_t max) {
  return s.size() >= min && s.size() <= max && lowerHex(s);
}

// `n` bytes of the secure random source as lower-hex; the source's error when it fails.
Result<std::string> randomHex(std::size_t n) {
  std::string bytes(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1) {
    std::array<char, 256> why{};
    ERR_error_string_n(ERR_get_error(), why.data(), why.size());
    return fail(strf("the secure random source failed: %s", why.data()));
  }
  return text::hexLower(bytes);
}

}  // namespace

std::string sumHex(std::string_view text) { return devices::sha256Hex("", text); }

std::string hashKey(std::string_view key) { return sumHex(key); }

PhoneSig sigOf(std::string_view material) {
  return PhoneSig{.pid = devices::sha256Hex(kPrivateIdLabel, material).substr(0, kPidLength),
                  .sign = devices::sha256Hex(kPrivateSignLabel, material)};
}

std::vector<PhoneSig> deriveSigs(std::string_view key) {
  std::vector<PhoneSig> out{sigOf(key)};
  // The two pairs differ because the hashed material differs: 64 characters of text against 32 raw
  // bytes. A key of this length that does not decode as hex keeps just the pair over its text.
  if (key.size() == 2 * kKeyBytes) {
    if (auto bytes = text::fromHex(key)) out.push_back(sigOf(*bytes));
  }
  return out;
}

std::string rawKey(const http::Request& r) {
  std::string key(r.header(kKeyHeader));
  // The cookie is read only when the header is empty: a header of the wrong length yields no key
  // even if the cookie holds a usable one.
  if (key.empty()) key = r.cookie(kKeyCookie);
  if (key.size() < kMinKey || key.size() > kMaxKey) return {};
  return key;
}

std::string deviceBinding(const http::Request& r) {
  const std::string token = devices::deviceToken(r);
  if (token.empty()) return {};
  return devices::sha256Hex(devices::kAuthLabel, token);
}

std::string requestURI(const http::Request& r) {
  // The recorded target comes first because the signature covers the address character for
  // character, and encoding the path again may not give back the client's own spelling.
  if (!r.target().empty()) return r.target();
  std::string uri = text::percentEncode(r.path(), text::PercentForm::path);
  if (!r.rawQuery().empty()) uri.append("?").append(r.rawQuery());
  return uri;
}

std::string requestText(std::string_view method, std::string_view uri, std::string_view stamp, std::string_view nonce) {
  std::string out;
  out.reserve(kPrivateLabel.size() + method.size() + uri.size() + stamp.size() + nonce.size() + 3);
  out.append(kPrivateLabel).append(method).append("|").append(uri).append("|").append(stamp).append("|").append(nonce);
  return out;
}

std::optional<std::string> requestSignature(std::string_view signKey, std::string_view text) {
  const auto key = text::fromHex(signKey);
  // HMAC takes the key length as an int, so a longer key is refused before the cast below could
  // change its length.
  if (!key || key->empty() || key->size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return std::nullopt;
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int size = 0;
  if (HMAC(EVP_sha256(), key->data(), static_cast<int>(key->size()),
           reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac.data(), &size) == nullptr) {
    return std::nullopt;
  }
  return text::hexLower(std::span(mac).first(size));
}

std::optional<SignatureHeader> parseSignatureHeader(std::string_view header) {
  std::vector<std::string_view> parts;
  // Empty parts are kept: a trailing comma after the signature adds a sixth, empty part, and the
  // count check then refuses the header.
  for (std::size_t start = 0;;) {
    const std::size_t comma = header.find(',', start);
    parts.push_back(header.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (parts.size() != 5 || parts[0] != "v1") return std::nullopt;
  const std::string_view pid = parts[1], stamp = parts[2], nonce = parts[3], signature = parts[4];
  if (!lowerHexOf(pid, kPidLength, kPidLength) || !lowerHexOf(nonce, kMinNonce, kMaxNonce) ||
      !lowerHexOf(signature, kSignatureLength, kSignatureLength)) {
    return std::nullopt;
  }
  if (stamp.empty() || stamp.size() > kMaxStampDigits ||
      !std::all_of(stamp.begin(), stamp.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  SignatureHeader out{.pid = std::string(pid),
                      .stamp = std::string(stamp),
                      .seconds = 0,
                      .nonce = std::string(nonce),
                      .signature = std::string(signature)};
  // The result needs no check: the stamp is 1 to 18 digits without a sign, and 18 nines still fit
  // an int64. Leading zeros vanish here, so "007" gives 7, while `stamp` keeps the characters that
  // were signed.
  std::from_chars(stamp.data(), stamp.data() + stamp.size(), out.seconds);
  return out;
}

Result<std::string> newPhoneKey() { return randomHex(kKeyBytes); }

Result<std::string> newPassToken() { return randomHex(kPassBytes); }

}  // namespace vimbrel::server
