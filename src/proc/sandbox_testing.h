// Test seams of the sandbox, whose bookkeeping is process-wide.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "proc/sandbox.h"

namespace vimbrel::proc {

// Forgets every cause logged, every noSandboxFor word, every folder made writable or
// refused, the media folders and the caps set for testing, and removes the folder hook:
// the state of a process that just started.
void resetForTesting();

// Called before a folder is opened for its sandbox rule (in makeWritable and when a box is
// made). Returning 0 lets the opening go ahead; any other value makes it fail with that
// errno. As root every folder opens, so tests need this to see a folder refused.
using FolderHook = std::function<int(const std::string& folder)>;
void setFolderHookForTesting(FolderHook hook);

// Boxes made from now on for this job get these caps instead of limitsFor's (nullopt: back
// to those), so that a test can reach a cap quickly.
void setLimitsForTesting(Job job, std::optional<RunLimits> limits);

// The media folders as setMediaFolders last set them, cleaned.
std::vector<std::string> mediaFoldersForTesting();

// The Landlock ABI version of the running kernel; 0 when it has none.
int landlockAbiForTesting();

}  // namespace vimbrel::proc
