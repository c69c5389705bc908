/*
 * Guards a closed flag and a list of callbacks with one mutex, so a registration racing with close
 * either lands in the list that close takes or sees the flag and runs at once.
 */
#include "http/wake.h"

#include <algorithm>
#include <utility>

namespace vimbrel::http {

void Wake::close() {
  std::vector<std::pair<Id, std::function<void()>>> calls;
  {
    MutexLock lock(mu_);
    if (closed_) return;
    closed_ = true;
    // Emptied under the lock, so each callback runs once and may itself use this object.
    calls.swap(calls_);
  }
  cv_.notify_all();
  for (auto& [id, f] : calls) f();
}

bool Wake::closed() const {
  MutexLock lock(mu_);
  return closed_;
}

Wake::Id Wake::onClose(std::function<void()> f) {
  {
    MutexLock lock(mu_);
    if (!closed_) {
      // Ids start at 1, leaving 0 free.
      calls_.emplace_back(++next_, std::move(f));
      return next_;
    }
  }
  f();
  return 0;
}

void Wake::forget(Id id) {
  MutexLock lock(mu_);
  std::erase_if(calls_, [id](const auto& c) { return c.first == id; });
}

std::size_t Wake::waiting() const {
  MutexLock lock(mu_);
  return calls_.size();
}

bool Wake::wait(std::chrono::milliseconds patience, std::stop_token stop) const {
  MutexLock lock(mu_);
  return cv_.wait_for(mu_, stop, patience, [&]() REQUIRES(mu_) { return closed_; });
}

}  // namespace vimbrel::http
