// Imports of a household's history from elsewhere: the watch-history service and the
// other media server set up on this computer. What the settings page asks of them, and
// the run of the history import that the set-up guide queued, which waits for a refresh.
//
// Thread-safety: safe from any thread, no lock held by the caller needed. The refresh
// calls runQueued from its run, after its scans and its metadata sync.
#pragma once

#include <chrono>

namespace vimbrel::server {

class Imports {
 public:
  virtual ~Imports() = default;
  // "canImport": the program has a key of the watch-history service.
  virtual bool canImport() const = 0;
  // "canPlex": the other media server is set up on this computer.
  virtual bool canPlex() const = 0;
  // Runs the history import that the set-up guide queued, when it waits for a refresh
  // that began after it was queued; `began` is when this refresh began.
  virtual void runQueued(std::chrono::system_clock::time_point began) = 0;
};

}  // namespace vimbrel::server
