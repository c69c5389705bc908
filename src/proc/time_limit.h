// A time limit of one run's own: a thread that triggers a stop source when the limit is
// reached, and is released (stopped and joined) when the limit goes, whichever way the
// run ends. A caller's own cancellation stays apart from it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace vimbrel::proc {

class TimeLimit {
 public:
  // Throws std::system_error when its thread cannot start.
  explicit TimeLimit(std::chrono::milliseconds limit)
      : timer_([this, limit](std::stop_token released) {
          std::unique_lock lock(mu_);
          wake_.wait_for(lock, released, limit, [] { return false; });
          if (!released.stop_requested()) source_.request_stop();
        }) {}
  TimeLimit(const TimeLimit&) = delete;
  TimeLimit& operator=(const TimeLimit&) = delete;
  // The jthread's destructor asks its thread to stop, which wakes it, and joins it.

  std::stop_token token() const { return source_.get_token(); }
  bool reached() const { return source_.stop_requested(); }

 private:
  std::stop_source source_;
  std::mutex mu_;
  std::condition_variable_any wake_;
  std::jthread timer_;  // last: it uses the members above
};

}  // namespace vimbrel::proc
