// The sliding-window limiter that counts one client's questions (discovery, recaps, the
// television links): at most `max` events per key in any window, over a table that never
// holds more than 1000 keys. The caller holds the lock that guards the table.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace vimbrel::server {

using CallTimes = std::map<std::string, std::vector<std::chrono::steady_clock::time_point>>;

inline constexpr std::size_t maxCallKeys = 1000;

// Whether one more event of `key` is allowed at `now`, recording it when it is. A new key
// meeting a full table first clears the keys with nothing left in the window; while 1000
// remain it is refused.
bool tvAllow(CallTimes& table, const std::string& key, std::size_t max, std::chrono::steady_clock::duration window,
             std::chrono::steady_clock::time_point now);

}  // namespace vimbrel::server
