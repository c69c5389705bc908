// The titles of friends' libraries, as far as the viewers ask of them: whether a friend
// has a key, so that it may go on My List or be hidden from Continue Watching.
//
// Thread-safety: safe from any thread. The viewers call it with no lock of theirs held.
#pragma once

#include <string_view>

namespace vimbrel::server {

struct AgeLimit;

class FriendTitles {
 public:
  virtual ~FriendTitles() = default;
  // Whether a connected or checking friend has this item ID or title key.
  virtual bool knows(std::string_view key) const = 0;
  // Whether the request's age limit (null: none) may see a title known only from a friend.
  virtual bool allowed(const AgeLimit* limit, std::string_view key) const = 0;
};

}  // namespace vimbrel::server
