// identity.key: the standard Base64 text of the server's 32-byte Ed25519 seed, mode 0600,
// a credential file. The key is who this server is to its friends and to the connect
// service, so a file that is there but cannot be used is never replaced: only an absent
// one gets a new key. The seed is never logged.
//
// Thread-safety: pure functions over files; the connect client calls them under its `mu_`.
#pragma once

#include <string>

#include "base/error.h"

namespace vimbrel::server {

inline constexpr const char* kIdentityFile = "identity.key";

// The seed stored at `path`; when the file is absent, a new seed from the secure random
// source, written there first (its write failing is the error, and no key is kept). A
// file that cannot be read, or does not hold exactly 32 bytes in standard Base64 (blanks
// around it allowed), is an error saying identity.key cannot be used, and stays as it is.
Result<std::string> loadIdentitySeed(const std::string& path);

}  // namespace vimbrel::server
