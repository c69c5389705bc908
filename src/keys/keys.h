// The program's own service keys, by role, and the update check's two build-time values.
// No key is kept whole in the program: each is given at build time as two hexadecimal
// texts of equal length (CMake cache variables VIMBREL_KEY_<ROLE>_A and _B, empty by
// default) and put together at run time by unmask. An empty key means the build has
// none, and the callers rely on the owner's own keys from the settings.
#pragma once

#include <string>
#include <string_view>

namespace vimbrel::keys {

// The bytewise exclusive-or of the two texts decoded from hexadecimal; "" when either is
// not valid hexadecimal, the first is empty or their lengths differ.
std::string unmask(std::string_view a, std::string_view b);

// Made once, on first use.
const std::string& TMDB();           // the film database
const std::string& YouTube();        // the video site
const std::string& SubDL();          // subtitle services
const std::string& OpenSubtitles();
const std::string& Trakt();          // the watch-history service's client id

// The release feed's base address and the public key that verifies release manifests
// (base64 of an Ed25519 key of 32 bytes); each "" when the build has none.
const std::string& UpdateFeed();
const std::string& UpdateKey();

// The key in force: the owner's own when set, else the built-in one.
inline std::string inForce(const std::string& own, const std::string& builtIn) {
  return own.empty() ? builtIn : own;
}

}  // namespace vimbrel::keys
