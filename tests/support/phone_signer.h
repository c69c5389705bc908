// A phone as the phone app is, for the tests of the private folders: it keeps the key it
// was given when linked and signs each request with keys derived from it. Written from
// the rules the app follows (the labels, the signed text), over OpenSSL directly and
// apart from the server's own code, so that a change on either side shows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vimbrel::testing {

// The lower-hex SHA-256 of the bytes, and the lower-hex HMAC-SHA-256 keyed with `key`.
std::string sha256Of(std::string_view bytes);
std::string hmacSha256Of(std::string_view key, std::string_view message);

struct PhoneSigner {
  std::string key;         // as the link answer gave it
  bool overBytes = false;  // signs with the keys derived from the key's 32 decoded bytes

  // The 16 characters that name the phone's signing key.
  std::string pid() const;
  // The X-Vimbrel-Private-Sig value for the request.
  std::string header(std::string_view method, std::string_view uri, std::int64_t stamp, std::string_view nonce) const;
  // The same with the stamp as a text (for stamps no clock would send).
  std::string headerWith(std::string_view method, std::string_view uri, std::string_view stamp,
                         std::string_view nonce) const;

 private:
  std::string material() const;
};

}  // namespace vimbrel::testing
