// Self-install: a program file whose name says it is a set-up file copies itself to
// $XDG_DATA_HOME/Vimbrel/vimbrel (else ~/.local/share/Vimbrel/vimbrel), adds an
// applications-menu launcher and the autostart entry, removes the former name's entries,
// starts the installed copy and lets the caller end. Everything is per user.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"

namespace vimbrel::app {

// Starts the installed program with no arguments in `folder`, not waited for.
using StartProgram = std::function<Result<void>(const std::string& program, const std::string& folder)>;

// True when the installed copy was started: the caller then ends with exit code 0. False
// when this program should go on as the server: its name is not a set-up file's, or a
// step failed (a failed copy or start is logged as "install: ...").
bool selfInstall();

// The same install of `programPath` below `dataDir` (the user's data folder), with the
// start step given: selfInstall is this with /proc/self/exe, userDataDir() and
// startInstalled. The autostart entry and the legacy clean-up follow the XDG variables.
bool selfInstallFrom(const std::string& programPath, const std::string& dataDir, const StartProgram& start);

// The real start step: `program` with no arguments, working folder `folder`, standard
// input /dev/null, in a session of its own, not waited for (a thread reaps it).
Result<void> startInstalled(const std::string& program, const std::string& folder);

}  // namespace vimbrel::app
