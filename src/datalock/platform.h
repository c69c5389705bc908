// The platform layer of the lock (datalock_linux.cpp); datalock.cpp holds the waiting.
#pragma once

#include <string>

#include "base/error.h"

namespace vimbrel::datalock::platform {

// One attempt: makes the folder when missing and takes the lock on its lock file.
// ErrHeld when another process holds it; the held descriptor otherwise.
Result<int> tryLock(const std::string& folder);

// Lets go of a lock tryLock took.
void release(int fd);

}  // namespace vimbrel::datalock::platform
