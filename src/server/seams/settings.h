// What features read of the settings.
//
// Thread-safety: safe from any thread; a copy is taken under the settings' own lock.
#pragma once

#include <string>

#include "server/settings/config.h"

namespace vimbrel::server {

class ConfigSource {
 public:
  virtual ~ConfigSource() = default;
  // A copy of the configuration as it is now.
  virtual Config config() const = 0;
  // The film-database key in force: the owner's "tmdbKey", else the program's own.
  virtual std::string filmDatabaseKey() const = 0;
};

}  // namespace vimbrel::server
