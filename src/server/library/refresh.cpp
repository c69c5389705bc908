/*
 * Chooses the film database key: a key in the settings wins over the built-in one.
 */
#include "server/library/refresh.h"

#include "server/seams/built_in_keys.h"
#include "server/settings/config.h"

namespace vimbrel::server {

std::string filmDatabaseKey(const Config& cfg, const BuiltInKeys& keys) {
  if (!cfg.TMDBKey.empty()) return cfg.TMDBKey;
  return keys.filmDatabase();
}

}  // namespace vimbrel::server
