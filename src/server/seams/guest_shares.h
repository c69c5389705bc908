// Guest shares: invites that let a guest's device in to a chosen part of the library.
// What the settings page lists of them.
//
// Thread-safety: safe from any thread, no lock held by the caller needed.
#pragma once

#include "json/json.h"

namespace vimbrel::server {

class GuestShares {
 public:
  virtual ~GuestShares() = default;
  // The "shares" block of the settings answer: one JSON value.
  virtual void writeList(json::Writer& w) const = 0;
};

}  // namespace vimbrel::server
