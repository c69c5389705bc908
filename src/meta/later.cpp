// Parts of later features, standing in until they are built: the encyclopedia's film
// records and the manual match.
#include "meta/store.h"

namespace vimbrel::meta {


Result<void> Store::Pin(const std::string&, bool, std::int64_t, const std::string&) {
  return fail("the manual match is not built yet");
}

}  // namespace vimbrel::meta
