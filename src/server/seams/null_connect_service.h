// The connect block the settings answer shows when the connect client's own cannot be
// written (settings_handlers.cpp): no code, switched off.
#pragma once

#include "server/seams/connect_service.h"

namespace vimbrel::server {

class NullConnectService final : public ConnectService {
 public:
  // {"code":"-","state":"off","why":""}
  void writeView(json::Writer& w) const override {
    w.beginObject();
    w.field("code", "-");
    w.field("state", "off");
    w.field("why", "");
    w.endObject();
  }
};

// One for the whole process (it has no state).
inline ConnectService& nullConnectService() {
  static NullConnectService connect;
  return connect;
}

}  // namespace vimbrel::server
