// The server's background tasks, for work that no request waits on (a file written after
// the answer). Every task is one the server stops and waits for when it goes, so none
// outlives what it works on.
//
// Thread-safety: safe from any thread, with any lock held (spawning takes only the task
// list's own lock).
#pragma once

#include <functional>
#include <stop_token>

namespace vimbrel::server {

class Tasks {
 public:
  virtual ~Tasks() = default;
  // Runs `fn` on a thread of its own, with the stop token of the server's life. False when
  // the server is going away or no thread could be made: the caller then does the work
  // itself.
  virtual bool spawn(std::function<void(std::stop_token)> fn) = 0;
};

}  // namespace vimbrel::server
