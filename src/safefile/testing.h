// Test seam of the atomic writer. A rename over an existing file does not fail on Linux
// the way it can elsewhere (a target held open by another program), so tests put a hook
// in front of every rename attempt to make it fail or to hold a write in flight.
#pragma once

#include <functional>
#include <string>

namespace vimbrel::safefile::testing {

// Called before each rename attempt with the temporary file and the target. Returning 0
// lets the rename go ahead; any other value makes the attempt fail with that errno.
using RenameHook = std::function<int(const std::string& from, const std::string& to)>;

// Installs the hook for the whole process; an empty hook removes it.
void setRenameHook(RenameHook hook);

}  // namespace vimbrel::safefile::testing
