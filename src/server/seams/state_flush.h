// A store that keeps its changes in memory and writes them to its file a while later:
// the quit sequences (and the update restart) have it write them at once.
//
// Thread-safety: safe from any thread; the caller holds no lock of the store's.
#pragma once

namespace vimbrel::server {

class StateFlush {
 public:
  virtual ~StateFlush() = default;
  // Writes what the file lacks, after any write already under way: on return every change
  // made before the call is on disk, or its failure logged.
  virtual void flush() = 0;
};

}  // namespace vimbrel::server
