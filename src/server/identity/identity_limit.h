// The one rate limit of GET /api/identity and POST /api/prove: 20 requests a minute per
// key (a caller's address, or "prove:" and it) and 300 a minute for all keys together.
// The table of keys is pruned when it holds more than 1000; while it still does after
// pruning, a key not in it is refused, so many addresses cannot grow it without bound.
//
// Thread-safety: allowed() is safe from any thread (its own lock).
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "server/seams/clock.h"

namespace vimbrel::server {

inline constexpr std::chrono::seconds kIdentityWindow{60};
inline constexpr std::size_t kIdentityPerMinute = 20;
inline constexpr std::size_t kIdentityAllPerMinute = 300;
inline constexpr std::size_t kIdentityKeys = 1000;

class IdentityLimit {
 public:
  explicit IdentityLimit(const Clock& clock) : clock_(clock) {}
  // Counts the request when it is allowed; a refused one is not counted.
  bool allowed(const std::string& key);

 private:
  using Time = std::chrono::steady_clock::time_point;
  const Clock& clock_;
  Mutex mu_;
  bool made_ GUARDED_BY(mu_) = false;
  std::map<std::string, std::vector<Time>> by_ GUARDED_BY(mu_);
  std::vector<Time> all_ GUARDED_BY(mu_);
};

}  // namespace vimbrel::server
