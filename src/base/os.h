// The small helpers around the operating system that every component needs, written
// once: the text of an errno, the program's own file, the XDG base folders, an owned
// descriptor and a whole write. The calls themselves are in os_linux.cpp.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace vimbrel::os {

// The system's text for an errno value ("No such file or directory"); safe to call from
// any thread.
std::string errnoText(int err);

// The path of the running program's own file. The error's message is the reason alone
// (an errno's text), for the caller to say what it was looking for.
Result<std::string> executablePath();

// An XDG base folder: `variable` when it holds an absolute path (relative ones are to be
// ignored), else `underHome` below $HOME; fails when neither is defined.
Result<std::string> xdgDir(const char* variable, const char* underHome);

// The processors this thread may run on (its affinity mask, which a process started
// under taskset or in a cgroup with a CPU set inherits); at least 1. The count of every
// processor in the machine (std::thread::hardware_concurrency) when the mask cannot be read.
int usableProcessors();

// The whole of a regular file of at most `cap` bytes, read without clearing its buffer
// first, or the errno of the failure: EISDIR for a folder, EINVAL for anything else that
// is not a regular file (a pipe must never block the reader), EFBIG above the cap (also
// when the file grows past it while being read). With `links` refuse, a link as the
// path's last part is not followed (ELOOP): for a path whose links were resolved and
// checked just before, where one put in its place since must not be read.
enum class Links { follow, refuse };
std::expected<std::string, int> readRegularFile(const std::string& path, std::size_t cap, Links links = Links::follow);

// Writes all of `bytes`, again after an interruption: 0, or the errno of the write that
// failed (EIO when one wrote nothing).
int writeAll(int fd, std::string_view bytes);

// An owned descriptor, closed when it goes. Not shared between threads.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives up ownership without closing.
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held, if any.
  void reset();

 private:
  int fd_ = -1;
};

}  // namespace vimbrel::os
