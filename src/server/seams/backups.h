// Automatic backups of the data folder. What the settings page shows of them.
//
// Thread-safety: safe from any thread. The settings answer calls writeStatus without
// the settings' lock, so it may read the settings itself.
#pragma once

#include "json/json.h"
#include "server/settings/config.h"

namespace vimbrel::server {

class Backups {
 public:
  virtual ~Backups() = default;
  // The "backup" block of the settings answer, from the copy of the configuration the
  // answer is built from: one JSON value.
  virtual void writeStatus(json::Writer& w, const Config& c) const = 0;
};

}  // namespace vimbrel::server
