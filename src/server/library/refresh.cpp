#include "server/library/refresh.h"

#include "server/settings/config.h"

namespace vimbrel::server {

std::string filmDatabaseKey(const Config& cfg, const RefreshSteps& steps) {
  if (!cfg.TMDBKey.empty()) return cfg.TMDBKey;
  return steps.builtInKey ? steps.builtInKey() : std::string();
}

}  // namespace vimbrel::server
