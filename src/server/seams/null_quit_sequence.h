// The quit sequence of a server that start-up did not make (route tests, tools): there
// is no process to end, so POST /api/quit only answers and logs.
#pragma once

#include "server/seams/quit_sequence.h"

namespace vimbrel::server {

class NullQuitSequence final : public QuitSequence {
 public:
  void quit() override {}
};

// One for the whole process (it has no state).
inline QuitSequence& nullQuitSequence() {
  static NullQuitSequence quit;
  return quit;
}

}  // namespace vimbrel::server
