// What the sandbox's bookkeeping (sandbox.cpp) needs from the system layer
// (sandbox_linux.cpp): making and opening folders, their creation time, and the box.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/os.h"
#include "proc/sandbox.h"

namespace vimbrel::proc::platform {

using os::Fd;

// mkdir -p with mode 0700 for every folder made; an error only when the folder is not
// there afterwards.
Result<void> makeFolders(const std::string& folder);

// The folder's creation time in Unix nanoseconds; 0 when the file system does not say.
std::int64_t madeAt(const std::string& folder);

// The folder opened for a sandbox rule (O_PATH), or the errno that kept it from opening.
std::pair<Fd, int> openFolder(const std::string& folder);

// The box for a run of the program at `path` that may read and write beneath each of
// `folders` (opened by openFolder), may read beneath each of `readable` (besides the
// system's files; one that does not open is left out) and is held to `limits`. An error
// when the system has no sandbox to offer; the box may be less than whole (no process
// limits), which is logged here.
Result<std::unique_ptr<Box>> makeBox(const std::string& path, const std::vector<std::pair<std::string, Fd>>& folders,
                                     const std::vector<std::string>& readable, RunLimits limits);

}  // namespace vimbrel::proc::platform
