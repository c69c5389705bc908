// A minimal fork and exec for the sandbox tests, in place of the tool runner: the child
// applies the box between fork and exec, as the runner does.
#pragma once

#include <string>
#include <vector>

#include "proc/sandbox.h"

namespace vimbrel::testing {

struct Ran {
  int exitCode = -1;    // the program's exit code; -1 when it did not exit normally
  int signal = 0;       // the signal that ended it; 0 when it exited
  int applyError = 0;   // the errno of applyInChild when it failed (the program did not run)
  std::string out;      // standard output
  std::string err;      // standard error
};

// Runs argv[0] with argv and our environment, in the box (nullptr: unconfined), with
// /dev/null as input.
Ran runBoxed(const proc::Box* box, const std::vector<std::string>& argv);

}  // namespace vimbrel::testing
