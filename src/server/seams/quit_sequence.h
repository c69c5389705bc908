// The quit sequence of the process, which start-up gives: POST /api/quit runs it on a
// thread of its own after its answer has gone out.
//
// Thread-safety: quit may be called from any thread, and more than once; the process
// quits once.
#pragma once

namespace vimbrel::server {

class QuitSequence {
 public:
  virtual ~QuitSequence() = default;
  // Flushes what must be kept and ends the process; it need not return.
  virtual void quit() = 0;
};

}  // namespace vimbrel::server
