// Stands in for remote access, which is not built yet: it never has an address for apps,
// and switching the "remote" setting only stores it.
#pragma once

#include "server/seams/remote_access.h"

namespace vimbrel::server {

class NullRemoteAccess final : public RemoteAccess {
 public:
  std::optional<AppEntry> remoteForApps() const override { return std::nullopt; }
  void setRemote(bool) override {}
};

// One for the whole process (it has no state).
inline RemoteAccess& nullRemoteAccess() {
  static NullRemoteAccess remote;
  return remote;
}

}  // namespace vimbrel::server
