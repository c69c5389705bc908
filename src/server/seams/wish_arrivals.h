// The wish list's check for wished titles that have arrived in the library, which the
// refresh runs after each metadata sync and the manual match after each match. The wish
// list (server/wishes/wishes.h) is the one real check.
//
// Thread-safety: safe from any thread; the check takes the wish list's lock itself, so a
// caller must not hold it.
#pragma once

namespace vimbrel::server {

class WishArrivals {
 public:
  virtual ~WishArrivals() = default;
  // Takes wished titles that are in the library now off the wish lists as arrivals.
  virtual void checkArrivals() = 0;
};

}  // namespace vimbrel::server
