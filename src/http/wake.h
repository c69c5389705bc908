// A one-shot signal that waiting answers follow: closed once, after which every waiter,
// present and future, wakes. State that waiters watch (a watch party's room) closes its
// current signal at each change and puts a new one in its place, so a waiter that looked
// at the state and then took the signal sees every change made after it looked.
//
// Thread-safety: every member is safe from any thread. The calls registered with onClose
// run on the thread that closes, outside the signal's lock: they must be short (the
// engine's only posts a resumption to its connection's strand).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <vector>

#include "base/mutex.h"

namespace vimbrel::http {

class Wake {
 public:
  using Id = std::uint64_t;

  // Closes the signal and runs every registered call once. A second close does nothing.
  void close() EXCLUDES(mu_);
  bool closed() const EXCLUDES(mu_);
  // Registers `f` to run once when the signal closes, and gives its id. When the signal
  // is closed already, `f` runs at once on this thread and the id is 0.
  Id onClose(std::function<void()> f) EXCLUDES(mu_);
  // Removes a registration that has not run yet (its waiter left first).
  void forget(Id id) EXCLUDES(mu_);
  // The registrations that have not run yet.
  std::size_t waiting() const EXCLUDES(mu_);
  // Blocks until the signal closes, `patience` passed or `stop` was requested; true when
  // it closed.
  bool wait(std::chrono::milliseconds patience, std::stop_token stop) const EXCLUDES(mu_);

 private:
  mutable Mutex mu_;
  mutable CondVar cv_;
  bool closed_ GUARDED_BY(mu_) = false;
  Id next_ GUARDED_BY(mu_) = 0;
  std::vector<std::pair<Id, std::function<void()>>> calls_ GUARDED_BY(mu_);
};

}  // namespace vimbrel::http
