/*
 * Holds the configuration in memory: open fills it, and readers copy what they need under mu_,
 * then work on the copy.
 */
#include "server/settings/settings.h"

#include <utility>

namespace vimbrel::server {

Settings::Settings(Needs needs) : needs_(needs) {}

void Settings::open(std::string dataDir, Config cfg) {
  dataDir_ = std::move(dataDir);
  MutexLock lock(mu_);
  cfg_ = std::move(cfg);
}

Config Settings::config() const {
  MutexLock lock(mu_);
  return cfg_;
}

std::string Settings::filmDatabaseKey() const {
  // Copied out, so mu_ is already released when needs_.keys is asked.
  std::string own = read([](const Config& c) { return c.TMDBKey; });
  if (!own.empty()) return own;
  return needs_.keys.filmDatabase();
}

bool Settings::pairingOn() const {
  MutexLock lock(mu_);
  return cfg_.Pairing;
}

}  // namespace vimbrel::server
