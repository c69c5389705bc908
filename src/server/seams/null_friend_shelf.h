// The friends' shelf until the friend component is built: this house has no friends yet,
// so there is no friend's title, metadata or status. Were there one, a limited request
// would see none of them (without the component's age check nothing vouches for them)
// and an unlimited one all; its record would be null. The count never moves.
#pragma once

#include "server/seams/friend_shelf.h"

namespace vimbrel::server {

class NullFriendShelfSource final : public FriendShelfSource {
 public:
  FriendShelf shelf() const override { return {}; }
  bool allowed(const AgeLimit* limit, const FriendShelf::Title&) const override { return limit == nullptr; }
  JSONText itemFor(const FriendShelf::Title&, const std::string&) const override { return {}; }
  std::uint64_t generation() const override { return 0; }
};

// One for the whole process (it has no state).
inline const FriendShelfSource& nullFriendShelfSource() {
  static const NullFriendShelfSource none;
  return none;
}

}  // namespace vimbrel::server
