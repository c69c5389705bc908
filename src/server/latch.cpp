/*
 * Guards one flag with a mutex and a condition variable; nothing lowers the flag, so a wait begun
 * after raise returns at once.
 */
#include "server/latch.h"

namespace vimbrel::server {

void Latch::raise() {
  {
    std::lock_guard lock(mu_);
    up_ = true;
  }
  cv_.notify_all();
}

bool Latch::raised() const {
  std::lock_guard lock(mu_);
  return up_;
}

void Latch::wait() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return up_; });
}

bool Latch::wait(std::stop_token stop) const {
  std::unique_lock lock(mu_);
  return cv_.wait(lock, stop, [&] { return up_; });
}

}  // namespace vimbrel::server
