// Test seams of the sandbox, whose bookkeeping is process-wide.
#pragma once

#include <functional>
#include <string>

namespace vimbrel::proc {

// Forgets every cause logged, every NoSandboxFor word and every folder made writable or
// refused, and removes the folder hook: the state of a process that just started.
void resetForTesting();

// Called before a folder is opened for its sandbox rule (in Writable and when a box is
// made). Returning 0 lets the opening go ahead; any other value makes it fail with that
// errno. As root every folder opens, so tests need this to see a folder refused.
using FolderHook = std::function<int(const std::string& folder)>;
void setFolderHookForTesting(FolderHook hook);

// The Landlock ABI version of the running kernel; 0 when it has none.
int landlockAbiForTesting();

}  // namespace vimbrel::proc
