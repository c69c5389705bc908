// A writer that keeps only the last kTailMax bytes given to it: a chatty program's error
// output costs at most that much memory, and the end is where its reason for failing is.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "proc/proc.h"

namespace vimbrel::proc {

class Tail {
 public:
  // Never fails; takes the whole piece (and forgets what falls out of the window).
  void write(std::string_view bytes);
  // The bytes kept so far.
  std::string bytes() const;

 private:
  mutable std::mutex mu_;
  std::string buf_;
};

}  // namespace vimbrel::proc
