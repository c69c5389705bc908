// Friends: other households' servers linked to this one. What the settings page shows
// of them.
//
// Thread-safety: safe from any thread, no lock held by the caller needed.
#pragma once

#include "json/json.h"

namespace vimbrel::server {

class Friends {
 public:
  virtual ~Friends() = default;
  // The "friends" block of the settings answer: one JSON value.
  virtual void writeView(json::Writer& w) const = 0;
};

}  // namespace vimbrel::server
