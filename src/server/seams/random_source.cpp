/*
 * Hands requests for random bytes to profiles::randomBytes through one shared object.
 */
#include "server/seams/random_source.h"

#include "profiles/pin.h"

namespace vimbrel::server {

namespace {
class SecureRandom final : public RandomSource {
 public:
  std::string bytes(std::size_t n) override { return profiles::randomBytes(n); }
};
}  // namespace

RandomSource& secureRandom() {
  // Initialised once, even when first calls race.
  static SecureRandom source;
  return source;
}

}  // namespace vimbrel::server
