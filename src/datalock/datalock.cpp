/*
 * Owns the lock's descriptor in a move-only object, where -1 means nothing to release, and polls
 * the platform layer to obtain it.
 */
#include "datalock/datalock.h"

#include <thread>

#include "datalock/platform.h"

namespace vimbrel::datalock {

const Error ErrHeld("the data folder is in use by another Vimbrel");

namespace {
constexpr auto kRetryPause = std::chrono::milliseconds(250);
}  // namespace

Lock::Lock(Lock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

Lock& Lock::operator=(Lock&& other) noexcept {
  if (this != &other) {
    // The lock held so far goes first, or its descriptor would leak.
    if (fd_ >= 0) platform::release(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Lock::~Lock() {
  if (fd_ >= 0) platform::release(fd_);
}

// The descriptor is left open on purpose: it holds the lock until the process ends.
void Lock::keepForever() { fd_ = -1; }

Result<Lock> Acquire(const std::string& folder, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto fd = platform::tryLock(folder);
    if (fd) return Lock(*fd);
    // The deadline is checked after a try, so a zero wait still tries once; a wait of 600 ms tries
    // at about 0, 250, 500 and 750.
    if (!fd.error().is(ErrHeld) || std::chrono::steady_clock::now() >= deadline) return fail(fd.error());
    std::this_thread::sleep_for(kRetryPause);
  }
}

}  // namespace vimbrel::datalock
