// Imports of a household's history from elsewhere: the watch-history service and the
// other media server set up on this computer. What the settings page asks of them.
//
// Thread-safety: safe from any thread, no lock held by the caller needed.
#pragma once

namespace vimbrel::server {

class Imports {
 public:
  virtual ~Imports() = default;
  // "canImport": the program has a key of the watch-history service.
  virtual bool canImport() const = 0;
  // "canPlex": the other media server is set up on this computer.
  virtual bool canPlex() const = 0;
};

}  // namespace vimbrel::server
