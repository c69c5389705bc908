// Test seam of the process log, whose state is process-wide: puts it back as a process
// starts (no log file, no early lines, no sinks, standard error on).
#pragma once

namespace vimbrel::log::testing {

void reset();

}  // namespace vimbrel::log::testing
