// A signal that is raised once and stays raised: what a background task says when it has
// run (the tools found, the start-time clean-up of discovery's pictures).
//
// Thread-safety: every member is safe from any thread; the latch's own lock is a leaf.
#pragma once

#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace vimbrel::server {

class Latch {
 public:
  void raise();
  bool raised() const;
  void wait() const;
  // Waits until raised; false when `stop` was requested first.
  bool wait(std::stop_token stop) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable_any cv_;
  bool up_ = false;
};

}  // namespace vimbrel::server
