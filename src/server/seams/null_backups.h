// Stands in for the automatic backups, which are not built yet: the setting itself is
// shown, and no backup is counted.
#pragma once

#include "server/seams/backups.h"

namespace vimbrel::server {

class NullBackups final : public Backups {
 public:
  // {"every":…,"dir":…,"custom":…,"count":0}
  void writeStatus(json::Writer& w, const Config& c) const override {
    w.beginObject();
    w.field("every", c.backup.every);
    w.field("dir", c.backup.dir);
    w.field("custom", !c.backup.dir.empty());
    w.field("count", 0);
    w.endObject();
  }
};

// One for the whole process (it has no state).
inline Backups& nullBackups() {
  static NullBackups backups;
  return backups;
}

}  // namespace vimbrel::server
