// The data-folder lock: only one process at a time may use a data folder. The lock is
// an advisory lock on "vimbrel.lock" in the folder, held by an open descriptor for the
// life of the process; a lock left by a process that ended never blocks anyone.
#pragma once

#include <chrono>
#include <string>

#include "base/error.h"

namespace vimbrel::datalock {

// "the data folder is in use by another Vimbrel"
extern const Error ErrHeld;

// The held lock. Start-up keeps it for the whole process; dropping it lets go.
class Lock {
 public:
  Lock(Lock&& other) noexcept;
  Lock& operator=(Lock&& other) noexcept;
  Lock(const Lock&) = delete;
  ~Lock();
  int fd() const { return fd_; }
  // Keeps the lock until the process ends, whatever happens to this object.
  void keepForever();

 private:
  friend Result<Lock> Acquire(const std::string& folder, std::chrono::milliseconds wait);
  explicit Lock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Makes the folder when missing (mode 0755) and takes the lock, trying every 250 ms
// while another process holds it, until `wait` has passed: then ErrHeld. Any other
// failure is returned at once.
Result<Lock> Acquire(const std::string& folder, std::chrono::milliseconds wait);

}  // namespace vimbrel::datalock
