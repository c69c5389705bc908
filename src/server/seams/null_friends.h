// The friend hub until there is one: this house has no friends yet, so no friend knows
// any title, a limited request sees no friend's title, and there is no friend's picture.
#pragma once

#include "server/seams/friends.h"

namespace vimbrel::server {

class NullFriends : public Friends {
 public:
  bool keyKnown(std::string_view) const override { return false; }
  // A hub without its age check can vouch only for requests that see everything.
  bool keyAllowed(const AgeLimit* limit, std::string_view) const override { return limit == nullptr; }
  void artOf(const ArtVisit&) const override {}
  // []
  void writeView(json::Writer& w) const override {
    w.beginArray();
    w.endArray();
  }
};

// One for the whole process.
inline const Friends& nullFriends() {
  static const NullFriends none;
  return none;
}

}  // namespace vimbrel::server
