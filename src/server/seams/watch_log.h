// The watched history as the position handler tells it: one counted stretch of watch
// time at a time.
//
// Thread-safety: safe from any thread. The viewers call it with their lock held, so that a stretch is told only once the change that counted it is
// kept: an implementation takes its own lock after theirs and never calls the viewers
// back.
#pragma once

#include <cstdint>
#include <string>

namespace vimbrel::server {

class WatchLog {
 public:
  virtual ~WatchLog() = default;
  // Records `seconds` of the title for the profile, counted at Unix time `time`.
  virtual void noteWatched(const std::string& profileKey, const std::string& titleKey, std::int64_t time,
                           double seconds) = 0;
};

}  // namespace vimbrel::server
