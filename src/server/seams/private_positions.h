// The positions of the private folders' items, kept apart from every profile: a private
// item is watched by whoever knows the pass, not by a profile.
//
// Thread-safety: safe from any thread. The viewers call it with no lock of theirs held.
#pragma once

#include <string_view>

#include "media/library.h"

namespace vimbrel::server {

class PrivatePositions {
 public:
  virtual ~PrivatePositions() = default;
  // The saved position of the private item, in seconds; 0 when none is saved.
  virtual double position(std::string_view id) const = 0;
  // Keeps the position of the private item.
  virtual void store(std::string_view id, double pos) = 0;
  // Moves positions to the new IDs of renamed and moved private files (the private
  // library's moves, media::LibraryChanges).
  virtual void carry(const media::Moves& moved) = 0;
};

}  // namespace vimbrel::server
