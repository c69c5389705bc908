// What start-up needs of the operating system, behind one interface; the Linux layer is
// platform_linux.cpp.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace vimbrel::app {

// The user's configuration folder ($XDG_CONFIG_HOME, else $HOME/.config).
Result<std::string> userConfigDir();
// The user's data folder ($XDG_DATA_HOME, else $HOME/.local/share).
Result<std::string> userDataDir();
// The home folder ($HOME), "" when unknown.
std::string homeDir();
// The running program file (/proc/self/exe).
Result<std::string> executablePath();
// Starts `program` with `args` (in `folder` when not empty; looked up on the search path
// with `searchPath`) and does not wait for it; a thread reaps it. The child reads
// /dev/null, shares our standard output and error, gets no other descriptor of ours,
// starts with default signal handling and in a session of its own (closing our terminal
// does not take it along).
Result<void> startDetached(const std::string& program, const std::vector<std::string>& args,
                           const std::string& folder = "", bool searchPath = false);

// Opens the address in the desktop's browser (xdg-open, not waited for); a failure is
// logged as "open browser: %v".
void openBrowser(const std::string& address);

}  // namespace vimbrel::app
