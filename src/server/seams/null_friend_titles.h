// Friends until the friend hub is built: no friend has any key, and a title known only
// from a friend would be allowed only to a request without an age limit, since no age
// check of a friend's title exists.
#pragma once

#include "server/seams/friend_titles.h"

namespace vimbrel::server {

class NullFriendTitles final : public FriendTitles {
 public:
  bool knows(std::string_view) const override { return false; }
  bool allowed(const AgeLimit* limit, std::string_view) const override { return limit == nullptr; }
};

}  // namespace vimbrel::server
