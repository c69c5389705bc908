// Stands in for the guest shares, which are not built yet: there is no share to list.
#pragma once

#include "server/seams/guest_shares.h"

namespace vimbrel::server {

class NullGuestShares final : public GuestShares {
 public:
  // []
  void writeList(json::Writer& w) const override {
    w.beginArray();
    w.endArray();
  }
};

// One for the whole process (it has no state).
inline GuestShares& nullGuestShares() {
  static NullGuestShares shares;
  return shares;
}

}  // namespace vimbrel::server
