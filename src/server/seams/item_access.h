// Who may watch which item of the house's own libraries.
//
// Thread-safety: safe from any thread, no lock held by the caller needed.
#pragma once

#include "http/request.h"
#include "media/info.h"

namespace vimbrel::server {

class ItemAccess {
 public:
  virtual ~ItemAccess() = default;
  // Whether the request may watch the item: its age limit allows it, and a guest device
  // that lists folders gets only what lies in them.
  virtual bool mayWatch(const http::Request& r, const media::Info& item) const = 0;
};

}  // namespace vimbrel::server
