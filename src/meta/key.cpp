/*
 * A non-empty series name decides the key alone, so an episode's title and year never enter it.
 */
#include "meta/key.h"

#include "media/unicode.h"

namespace vimbrel::meta {

std::string Key(const media::Info& item) {
  if (!item.Show.empty()) return "show:" + media::uni::lower(item.Show);
  return "movie:" + media::uni::lower(item.Title) + ":" + std::to_string(item.Year);
}

}  // namespace vimbrel::meta
