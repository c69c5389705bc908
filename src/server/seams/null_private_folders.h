// Stands in for the private folders' store, which is not built yet: no code and no phone
// to show, no item it knows of, nothing to clean or forget.
#pragma once

#include "server/seams/private_folders.h"

namespace vimbrel::server {

class NullPrivateFolders final : public PrivateFolders {
 public:
  // {"code":"","phones":[]}
  void writeStatus(json::Writer& w) const override {
    w.beginObject();
    w.field("code", "");
    w.key("phones");
    w.beginArray();
    w.endArray();
    w.endObject();
  }
  std::vector<std::string> itemsUnder(const std::vector<std::string>&) override { return {}; }
  void purgeCache() override {}
  void forget(const std::vector<std::string>&) override {}
  void forgetAll() override {}
};

// One for the whole process (it has no state).
inline PrivateFolders& nullPrivateFolders() {
  static NullPrivateFolders folders;
  return folders;
}

}  // namespace vimbrel::server
