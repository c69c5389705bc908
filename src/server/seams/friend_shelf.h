// What the library answer shows of friends (other households' servers linked to this one):
// the titles of their libraries with their metadata and each friend's status, whether an
// age limit allows one of those titles, its item record, and a change count for the
// answer's cache.
//
// Thread-safety: safe from any thread; an implementation takes only locks of its own, as
// leaves. The library answer asks it while it builds, holding its own locks
// (library/library_api.h).
#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "server/library/library_answer.h"

namespace vimbrel::server {

struct AgeLimit;

// What the friend component hands the library answer (its libraryFor).
struct FriendShelf {
  struct Title {
    std::string id;        // the local ID the title is known by here
    std::string key;       // its title key
    std::string friendID;  // the friend it comes from
    std::any hub;          // the friend component's own record, for friendOK and itemFor
  };
  // The titles of friends that are connected or checking: friend order, then title order.
  std::vector<Title> titles;
  // Friend id -> that friend's metadata records, for those friends.
  std::map<std::string, MetaMap> meta;
  // Friend id -> its status ({"name", "ok"}, encoded), for every friend.
  std::map<std::string, JSONText> status;
};

class FriendShelfSource {
 public:
  virtual ~FriendShelfSource() = default;
  // The friends' titles, metadata and status (libraryFor).
  virtual FriendShelf shelf() const = 0;
  // Whether the age limit allows a friend's title (null: no limit) (friendOK).
  virtual bool allowed(const AgeLimit* limit, const FriendShelf::Title& title) const = 0;
  // The item record of a friend's title for the profile (friendItemFor), encoded; empty
  // stands for null.
  virtual JSONText itemFor(const FriendShelf::Title& title, const std::string& profileKey) const = 0;
  // Moves when a friend's state, titles or metadata change.
  virtual std::uint64_t generation() const = 0;
};

}  // namespace vimbrel::server
