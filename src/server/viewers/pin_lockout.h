// The lock-outs of wrong PINs: five wrong ones from one address within a minute, or
// thirty for one profile within ten minutes, lock that address or profile for a minute.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace vimbrel::server {

// Wrong PINs in the current window, and the end of a lock (Unix seconds).
struct PinFailures {
  int count = 0;
  std::int64_t first = 0;
  std::int64_t until = 0;
};

// How long a lock lasts, and the window and number of wrong PINs of each kind of record.
inline constexpr std::int64_t kLockFor = 60;
inline constexpr std::int64_t kAddressWindow = 60;
inline constexpr int kAddressTries = 5;
inline constexpr std::int64_t kProfileWindow = 600;
inline constexpr int kProfileTries = 30;

// A wrong PIN in the record's window; at `tries` the record locks for a minute and
// counts afresh.
void countFailure(PinFailures& f, std::int64_t now, std::int64_t window, int tries);

// Whether the record of `key` is locked at `now`.
bool locked(const std::map<std::string, PinFailures>& records, const std::string& key, std::int64_t now);

}  // namespace vimbrel::server
