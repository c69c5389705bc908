// The pure rules of the phones linked to the private folders: the phone key and what is
// derived from it, the credentials a request carries, the text a phone signs and the
// signature over it, and the random keys and passes. The phone app computes the same
// values: the labels and the request text never change.
//
// Thread-safety: plain functions over their arguments; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "http/request.h"

namespace vimbrel::server {

// The purpose labels written before a phone key that is hashed, and before the text a
// phone signs: one label per purpose, each ending in the one ":" it holds.
inline constexpr std::string_view kPrivateIdLabel = "vimbrel-private-id:";      // the phone's pid
inline constexpr std::string_view kPrivateSignLabel = "vimbrel-private-sign:";  // the phone's HMAC key
inline constexpr std::string_view kPrivateLabel = "vimbrel-private-v1:";        // a signed request's text
static_assert(kPrivateIdLabel.size() == 19);
static_assert(kPrivateSignLabel.size() == 21);
static_assert(kPrivateLabel.size() == 19);

// Where a request carries its phone key and its signature.
inline constexpr std::string_view kKeyHeader = "X-Vimbrel-Private";
inline constexpr std::string_view kKeyCookie = "vimbrel_private";
inline constexpr std::string_view kSignatureHeader = "X-Vimbrel-Private-Sig";
// A bare key counts only within these lengths.
inline constexpr std::size_t kMinKey = 32;
inline constexpr std::size_t kMaxKey = 256;

// One way a phone may sign: its pid (16 lower-hex characters) and its HMAC key (64).
struct PhoneSig {
  std::string pid;
  std::string sign;

  bool operator==(const PhoneSig&) const = default;
};

template <class F>
void fields(F& f, PhoneSig& x) {
  f("pid", x.pid);
  f("sign", x.sign);
}

// The hex SHA-256 of the text's bytes.
std::string sumHex(std::string_view text);
// The phone's entry in the store: sumHex of the key's text.
std::string hashKey(std::string_view key);
// The pid and sign key derived from the key material (the key's text or its bytes).
PhoneSig sigOf(std::string_view material);
// The ways a phone with this key may sign: for a key of 64 hex digits, over its text and
// over its 32 decoded bytes; for any other key, over its text only.
std::vector<PhoneSig> deriveSigs(std::string_view key);

// The phone key the request carries: the X-Vimbrel-Private header, else the
// vimbrel_private cookie; "" when that is shorter than 32 or longer than 256 characters.
std::string rawKey(const http::Request& r);
// sha256Hex of the devices' auth label and the request's device token; "" without one.
std::string deviceBinding(const http::Request& r);

// The request's address as the client sent it (path and query); the one rebuilt from its
// path and query when none was recorded.
std::string requestURI(const http::Request& r);
// The text a phone signs: the private label, the method, "|", the address as sent, "|",
// the time stamp as sent, "|", the nonce.
std::string requestText(std::string_view method, std::string_view uri, std::string_view stamp, std::string_view nonce);
// The lower-hex HMAC-SHA-256 over the text, keyed with the sign key's decoded bytes;
// nothing when the sign key is not hex.
std::optional<std::string> requestSignature(std::string_view signKey, std::string_view text);

// The X-Vimbrel-Private-Sig header taken apart: "v1,<pid>,<stamp>,<nonce>,<signature>".
struct SignatureHeader {
  std::string pid;
  std::string stamp;  // as sent: the signed text holds it so
  std::int64_t seconds = 0;
  std::string nonce;
  std::string signature;
};
// Nothing unless exactly five parts, the first "v1", the pid 16 lower-hex characters,
// the stamp a decimal integer, the nonce 16 to 32 lower-hex characters and the signature
// 64 lower-hex characters.
std::optional<SignatureHeader> parseSignatureHeader(std::string_view header);

// A new phone key (32 bytes of the secure random source, 64 lower-hex characters) and a
// new pass (24 bytes, 48 characters); an error when the random source fails.
Result<std::string> newPhoneKey();
Result<std::string> newPassToken();

}  // namespace vimbrel::server
