/*
 * Gives the server its lasting seed, read from the file when there is one and otherwise made and
 * stored. Each successful return is a seed that is already on disk, so no caller works under an
 * identity that the next start could not load again.
 */
#include "server/connect/identity_key.h"

#include <cerrno>

#include "base/format.h"
#include "base/os.h"
#include "base/text.h"
#include "crypto/crypto.h"
#include "safefile/safefile.h"

namespace vimbrel::server {

namespace {
// The Base64 of 32 bytes is 44 characters; anything far longer is not a key file.
constexpr std::size_t kKeyFileCap = 4096;
}  // namespace

Result<std::string> loadIdentitySeed(const std::string& path) {
  std::expected<std::string, int> bytes = os::readRegularFile(path, kKeyFileCap);
  if (bytes) {
    const std::optional<std::string> seed = crypto::fromBase64(text::trim(*bytes, text::kWhiteSpace));
    if (!seed || seed->size() != crypto::kSeedSize) {
      return fail(errorf("%s cannot be used: it does not hold a %d-byte key; it is left as it is", kIdentityFile,
                         static_cast<int>(crypto::kSeedSize)));
    }
    return *seed;
  }
  // Only a missing file goes on to a new key. Any other error, such as a denied read, has to stop
  // here, or the write below could replace an identity that still exists.
  if (bytes.error() != ENOENT) {
    return fail(errorf("%s cannot be used: %s; it is left as it is", kIdentityFile, os::errnoText(bytes.error())));
  }
  Result<std::string> seed = crypto::randomBytes(crypto::kSeedSize);
  if (!seed) return fail(errorf("no randomness: %w", seed.error()));
  if (auto written = safefile::WriteFile(path, crypto::toBase64(*seed), 0600); !written) {
    return fail(errorf("write %s: %w", kIdentityFile, written.error()));
  }
  return seed;
}

}  // namespace vimbrel::server
