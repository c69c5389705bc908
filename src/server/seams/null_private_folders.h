// The private folders' empty form: no code and no phone to show, no item it knows of,
// nothing to clean or forget. The settings answer's fallback when a block cannot be
// written, the server's own before its private traces are made, and the tests' stand-in
// where they want no private folders.
#pragma once

#include "server/seams/private_folders.h"

namespace vimbrel::server {

// The settings' "private" block when there is no code and no phone: {"code":"","phones":[]}.
inline void writeNoPhones(json::Writer& w) {
  w.beginObject();
  w.field("code", "");
  w.key("phones");
  w.beginArray();
  w.endArray();
  w.endObject();
}

class NullPrivateFolders final : public PrivateFolders {
 public:
  void writeStatus(json::Writer& w) const override { writeNoPhones(w); }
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
