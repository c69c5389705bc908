// Stands in for the update check, which is not built yet: this version, never checked,
// and no update that could be installed.
#pragma once

#include "server/seams/updates.h"
#include "server/version.h"

namespace vimbrel::server {

class NullUpdates final : public Updates {
 public:
  // {"version":…,"state":"","latest":"","auto":…,"can":false}
  void writeStatus(json::Writer& w, const Config& c) const override {
    w.beginObject();
    w.field("version", Version);
    w.field("state", "");
    w.field("latest", "");
    w.field("auto", !c.NoAutoUpdate);
    w.field("can", false);
    w.endObject();
  }
};

// One for the whole process (it has no state).
inline Updates& nullUpdates() {
  static NullUpdates updates;
  return updates;
}

}  // namespace vimbrel::server
