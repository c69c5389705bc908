// The certification loop's timing and passes, apart from what a pass asks.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace vimbrel::server {

// The certification loop: first after `first`, then again after `busy` while a pass found
// work, else after `idle`. Each pass asks `key` for the film-database key (none while
// lookups are switched off: the pass does nothing), tops up certifications with it, then
// takes the key afresh and retries titles not found; the work is the sum of their answers.
struct RatingsLoop {
  std::function<std::optional<std::string>()> key;
  std::function<int(const std::string& key)> topUp;
  std::function<int(const std::string& key)> retry;
  std::chrono::milliseconds first{20000};
  std::chrono::milliseconds busy{2000};
  std::chrono::milliseconds idle{60000};
  // Waits; false once the loop is to end. Unset: waits until the time or `stop`.
  std::function<bool(std::chrono::milliseconds)> sleep;
};
// Runs until `stop` is requested (or `sleep` answers false).
void runRatings(const RatingsLoop& loop, std::stop_token stop);

}  // namespace vimbrel::server
