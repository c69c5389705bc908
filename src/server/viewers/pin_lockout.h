// The lock-outs of wrong PINs: five wrong ones from one address at one profile within a
// minute lock that address out of that profile for a minute, and thirty for one profile
// within ten minutes, from any addresses, lock the profile for a minute. An address's
// count is kept per profile it guesses, so a right PIN for one profile (a child's own)
// clears nothing of another's (a parent's).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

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

// The key of an address's record for the profile it tries.
std::string addressKey(std::string_view address, std::string_view profileId);

// Whether the record of `key` is locked at `now`.
bool locked(const std::map<std::string, PinFailures>& records, const std::string& key, std::int64_t now);

}  // namespace vimbrel::server
