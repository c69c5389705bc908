/*
 * Triggers one stop source from either a timer thread or a forwarded token.
 */
#include "proc/deadline.h"

namespace vimbrel::proc {

Deadline::Deadline(std::chrono::milliseconds limit, std::stop_token also) {
  if (also.stop_possible()) also_.emplace(std::move(also), Forward{&source_});
  timer_ = std::jthread([this, limit](std::stop_token released) {
    std::unique_lock lock(mu_);
    wake_.wait_for(lock, released, limit, [] { return false; });
    if (!released.stop_requested()) {
      // Set first, so callbacks run by request_stop already see reached() as true.
      reached_.store(true);
      source_.request_stop();
    }
  });
}

}  // namespace vimbrel::proc
