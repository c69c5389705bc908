/*
 * Turns a profile's age limit into a test that is true for titles to hide; a negative limit gives
 * an empty test.
 */
#include "server/history/profile_hides.h"
#include "server/ages/limits.h"
#include "server/seams/viewers.h"

namespace vimbrel::server {

TitleTest AgeHides::hidesFor(const std::string& profileKey) const {
  const int max = viewers_.profileMax(profileKey);
  if (max < 0) return {};
  return [limit = AgeLimit{&ages_, max}](std::string_view key) { return !shownTo(&limit, key); };
}

}  // namespace vimbrel::server
