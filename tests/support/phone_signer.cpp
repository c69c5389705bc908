/*
 * Computes the signature header a linked phone sends, with OpenSSL's one-call digest and HMAC. The
 * phone's name and its signing key both come from hashing a fixed label joined to the same key
 * material, and the differing labels keep the two apart. The header then joins the version, name,
 * stamp, nonce and an HMAC over the method, URI, stamp and nonce.
 */
#include "support/phone_signer.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>

namespace vimbrel::testing {

namespace {

std::string hexOf(const unsigned char* bytes, unsigned int n) {
  std::string out;
  char two[3];
  for (unsigned int i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    out += two;
  }
  return out;
}

std::string bytesOfHex(std::string_view hex) {
  std::string out;
  // Takes whole pairs, so a last odd digit is dropped: "0aff1" gives the two bytes 0a and ff.
  // std::stoi throws on a pair that starts with no hex digit.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

}  // namespace

std::string sha256Of(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
  return hexOf(digest, n);
}

std::string hmacSha256Of(std::string_view key, std::string_view message) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), mac, &n);
  return hexOf(mac, n);
}

std::string PhoneSigner::material() const { return overBytes ? bytesOfHex(key) : key; }

std::string PhoneSigner::pid() const { return sha256Of("vimbrel-private-id:" + material()).substr(0, 16); }

std::string PhoneSigner::header(std::string_view method, std::string_view uri, std::int64_t stamp,
                                std::string_view nonce) const {
  return headerWith(method, uri, std::to_string(stamp), nonce);
}

std::string PhoneSigner::headerWith(std::string_view method, std::string_view uri, std::string_view stamp,
                                    std::string_view nonce) const {
  // The HMAC is keyed with the digest's 32 raw bytes, not with its 64 hex characters.
  const std::string signKey = bytesOfHex(sha256Of("vimbrel-private-sign:" + material()));
  const std::string text = "vimbrel-private-v1:" + std::string(method) + "|" + std::string(uri) + "|" +
                           std::string(stamp) + "|" + std::string(nonce);
  return "v1," + pid() + "," + std::string(stamp) + "," + std::string(nonce) + "," + hmacSha256Of(signKey, text);
}

}  // namespace vimbrel::testing
