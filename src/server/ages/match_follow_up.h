// What the manual match leaves to the rest of the server after a pin or an unpin; each
// runs in a background task of its own, so the answer does not wait for it.
//
// Thread-safety: safe from any thread; the match calls it with no lock held.
#pragma once

#include <string>

namespace vimbrel::server {

class MatchFollowUp {
 public:
  virtual ~MatchFollowUp() = default;
  // A title lost its record: it gets the full search of a title never seen (the metadata
  // sync with the key), then the wish lists are checked for arrivals.
  virtual void syncAfresh(const std::string& tmdbKey) = 0;
  // A record changed: the wish lists are checked for arrivals.
  virtual void checkArrivals() = 0;
};

}  // namespace vimbrel::server
