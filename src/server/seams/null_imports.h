// Stands in for the imports, which are not built yet: neither the watch-history service
// nor the other media server can be imported from, and no import is ever queued.
#pragma once

#include "server/seams/imports.h"

namespace vimbrel::server {

class NullImports final : public Imports {
 public:
  bool canImport() const override { return false; }
  bool canPlex() const override { return false; }
  void runQueued(std::chrono::system_clock::time_point) override {}
};

// One for the whole process (it has no state).
inline Imports& nullImports() {
  static NullImports imports;
  return imports;
}

}  // namespace vimbrel::server
