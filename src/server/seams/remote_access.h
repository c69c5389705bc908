// Remote access: its state as the settings page shows it, and the switch that a settings
// change turns.
//
// Thread-safety: safe from any thread, no lock held by the caller needed. setRemote is
// called by the settings change after it has left the settings' lock; writeStatus by the
// settings answer without any lock.
#pragma once

#include "json/json.h"

namespace vimbrel::server {

class RemoteAccess {
 public:
  virtual ~RemoteAccess() = default;
  // The "remoteStatus" block of the settings answer: one JSON value.
  virtual void writeStatus(json::Writer& w) const = 0;
  // Switches remote access on or off after a settings change.
  virtual void setRemote(bool on) = 0;
};

}  // namespace vimbrel::server
