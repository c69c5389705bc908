/*
 * Reads the wall clock in whole Unix seconds, dropping the fraction, and the steady clock as it
 * stands.
 */
#include "connect_service/clock.h"

namespace vimbrel::connect_service {

std::int64_t SystemClock::unixSeconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::chrono::steady_clock::time_point SystemClock::steady() const { return std::chrono::steady_clock::now(); }

}  // namespace vimbrel::connect_service
