// Watch time as the position reports count it, for the watched history.
//
// Thread-safety: safe from any thread. The viewers call it with their own lock held, once
// the change that counted the time is kept; an implementation must not call the viewers.
#pragma once

#include <cstdint>
#include <string>

namespace vimbrel::server {

class WatchLog {
 public:
  virtual ~WatchLog() = default;
  // A counted stretch of `seconds` of the title, watched by the profile at Unix time `time`.
  virtual void noteWatched(const std::string& profileKey, const std::string& titleKey, std::int64_t time,
                           double seconds) = 0;
};

}  // namespace vimbrel::server
