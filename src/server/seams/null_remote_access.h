// Stands in for remote access, which is not built yet: it never has an address for apps,
// has no state to show, and switching the "remote" setting only stores it.
#pragma once

#include "server/seams/remote_access.h"

namespace vimbrel::server {

class NullRemoteAccess final : public RemoteAccess {
 public:
  std::optional<AppEntry> remoteForApps() const override { return std::nullopt; }
  // {"state":"","detail":"","address":"","pinned":false}
  void writeStatus(json::Writer& w) const override {
    w.beginObject();
    w.field("state", "");
    w.field("detail", "");
    w.field("address", "");
    w.field("pinned", false);
    w.endObject();
  }
  void setRemote(bool) override {}
  ConnectAddress connectAddress() const override { return {"", "Remote access is still setting up."}; }
};

// One for the whole process (it has no state).
inline RemoteAccess& nullRemoteAccess() {
  static NullRemoteAccess remote;
  return remote;
}

}  // namespace vimbrel::server
