/*
 * Writes an app entry as {"url":…,"pin":…}, keeping an empty pin as "".
 */
#include "server/seams/remote_access.h"

namespace vimbrel::server {

void toJson(json::Writer& w, const AppEntry& e) {
  w.beginObject();
  w.field("url", e.url);
  w.field("pin", e.pin);
  w.endObject();
}

}  // namespace vimbrel::server
