// A time limit for the runs of one task: a stop token that is triggered when the limit is
// reached or when the task's own token (a request's, a scan's) is triggered, whichever
// comes first. A thread of its own waits for the limit and is released (stopped and
// joined) when the deadline goes, whichever way the runs ended.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace vimbrel::proc {

class Deadline {
 public:
  // Throws std::system_error when its thread cannot be started.
  explicit Deadline(std::chrono::milliseconds limit, std::stop_token also = {});
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  // The jthread's destructor asks its thread to stop, which wakes it, and joins it.
  ~Deadline() = default;

  std::stop_token token() const { return source_.get_token(); }
  // The time limit was reached (not the other token triggered).
  bool reached() const { return reached_.load(); }

 private:
  struct Forward {
    std::stop_source* to;
    void operator()() const { to->request_stop(); }
  };
  std::stop_source source_;
  std::atomic<bool> reached_{false};
  std::mutex mu_;
  std::condition_variable_any wake_;
  std::optional<std::stop_callback<Forward>> also_;
  std::jthread timer_;  // last: it uses the members above
};

}  // namespace vimbrel::proc
