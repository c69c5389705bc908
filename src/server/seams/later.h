// Work a feature wants done a while from now on a thread of its own (a store's timed
// write), and the server's way of doing it.
//
// Thread-safety: safe from any thread and with any lock of the caller held: runAfter only
// hands the task over and never runs it on the caller's thread.
#pragma once

#include <chrono>
#include <functional>

namespace vimbrel::server {

class Later {
 public:
  virtual ~Later() = default;
  // Runs `task` once `wait` has passed; false when it cannot be run at all (then nothing
  // runs it).
  virtual bool runAfter(std::chrono::milliseconds wait, std::function<void()> task) = 0;
};

class Watching;

// The server's own: one of the server's background tasks (watching.h) waits and then runs
// the task. A server on its way out cuts the wait short, so the task still runs before the
// server's stores go; false once the server is going away.
class TaskLater final : public Later {
 public:
  explicit TaskLater(Watching& tasks) : tasks_(tasks) {}
  bool runAfter(std::chrono::milliseconds wait, std::function<void()> task) override;

 private:
  Watching& tasks_;
};

}  // namespace vimbrel::server
