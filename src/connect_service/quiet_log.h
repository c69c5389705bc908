// The service's log of refusals and failures: at most one line per kind a minute, the
// next one saying how many went unlogged meanwhile, so a flood of bad requests cannot
// fill the disk. Lines never carry a box, a signature or a report's body: callers pass
// only their own sentences and the client's address.
//
// Thread-safety: safe from any thread; one lock, mu_, taken after no other.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>

#include "base/mutex.h"
#include "connect_service/clock.h"

namespace vimbrel::connect_service {

class QuietLog {
 public:
  explicit QuietLog(const Clock& clock) : clock_(clock) {}
  // Logs the line unless a line of this kind was logged less than a minute ago.
  void note(std::string_view kind, std::string_view line);

 private:
  struct Spell {
    std::chrono::steady_clock::time_point at;
    int unlogged = 0;
  };
  const Clock& clock_;
  Mutex mu_;
  std::map<std::string, Spell, std::less<>> spells_ GUARDED_BY(mu_);
};

}  // namespace vimbrel::connect_service
