// What the viewers keep of a profile's viewing that other features read (the viewing
// statistics): the exact seconds per local date and per title key, and the saved
// positions.
//
// Thread-safety: safe from any thread; the copy is taken under the viewers' lock, so a
// caller must not hold it, nor any lock the viewers take after theirs.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "profiles/userdata.h"

namespace vimbrel::server {

// A copy of one profile's records.
struct ViewingCopy {
  std::map<std::string, double> days;                  // local date -> seconds
  std::map<std::string, double> titles;                // title key -> seconds, all time
  std::map<std::string, profiles::Position> progress;  // item ID -> saved position
};

// The parts of the copy a caller needs beyond the days (each can be large).
struct ViewingWanted {
  bool titles = false;
  bool progress = false;
};

class ViewingRecords {
 public:
  virtual ~ViewingRecords() = default;
  // A copy of the profile's days, and of its titles and positions when wanted. `alongside`,
  // when given, runs under the viewers' lock while the copy is taken: a store the viewers
  // tell under that lock (the watched history) copies its own part there, so that both
  // copies show the same moment. It takes only its own lock and calls nothing back.
  virtual ViewingCopy viewingOf(const std::string& profileKey, ViewingWanted wanted,
                                const std::function<void()>& alongside) const = 0;
};

}  // namespace vimbrel::server
