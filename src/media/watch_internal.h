// The system calls the Linux folder watcher goes through. Tests put their own in to reach
// what a real system gives rarely (the watch limit, an overflowed event queue) and to see
// which folders got a watch; the program itself always keeps the real calls.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace vimbrel::media::watch_internal {

struct SystemCalls {
  // As inotify_add_watch: a watch descriptor, or -1 with errno set.
  int (*addWatch)(int fd, const char* path, std::uint32_t mask);
  // As read on the inotify descriptor.
  ssize_t (*read)(int fd, void* buffer, std::size_t size);
};

// The real calls.
SystemCalls realSystemCalls();
// The calls every watcher uses. Change them only while no watcher runs.
SystemCalls& systemCalls();

}  // namespace vimbrel::media::watch_internal
