// The linked phones until their store is built: no phone is linked (every request to the
// private list is refused), a rescan is never due (the refresh's own rescans still run),
// the settings see no code and no phone, and forgetting phones has nothing to forget.
#pragma once

#include "server/seams/private_phones.h"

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

class NullPrivatePhones final : public PrivatePhones {
 public:
  bool linkedPhone(const http::Request&) override { return false; }
  bool rescanDue() override { return false; }
  void writeStatus(json::Writer& w) override { writeNoPhones(w); }
  void forgetPhones() override {}
};

}  // namespace vimbrel::server
