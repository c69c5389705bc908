// Stands in for the friend hub, which is not built yet: no friend is linked.
#pragma once

#include "server/seams/friends.h"

namespace vimbrel::server {

class NullFriends final : public Friends {
 public:
  // []
  void writeView(json::Writer& w) const override {
    w.beginArray();
    w.endArray();
  }
};

// One for the whole process (it has no state).
inline Friends& nullFriends() {
  static NullFriends friends;
  return friends;
}

}  // namespace vimbrel::server
