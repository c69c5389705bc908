// Steps of the program's life that belong to parts not built yet. Each is one clearly
// named call that does nothing (or answers "nothing to do") until its part lands; the
// start-up and quit sequences already call them in their places. docs/ARCHITECTURE.md
// lists them.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace vimbrel::server {
class Server;
}

namespace vimbrel::app::hooks {

// Maintenance: the forget-gone command (its exit code), the update watcher, the boot
// check of a pending update, the data-folder migration, backups, update checks, the
// confirmation of an update that brought this version, and settling the pending-update
// record at an orderly exit.
// Until forget-gone is built it prunes nothing, says so on standard error and gives 2.
int forgetGone(const std::vector<std::string>& args);
void watchUpdate(const std::string& addr, const std::string& dataDir, const std::string& want, long long pid);
void bootCheck(const std::string& dataDir);
Result<void> migrateData(const std::string& dataDir);
void runBackups(server::Server& s);
void runUpdates(server::Server& s);
void confirmUpdate(server::Server& s);
// The tray's "Check for updates": a forced check, its outcome told by a notice.
void checkForUpdates(server::Server& s);
void cleanExit(const std::string& dataDir);
void quitForGood(const std::string& dataDir);

// The tool runner's tools folder (the tools download itself is the server's: start-up
// runs it when the tools are missing).
void setToolsFolder(const std::string& folder);

// The library: folder watchers, one library refresh, and the watched history's flush.
void watchFolders(server::Server& s);
void refresh(server::Server& s);
void flushWatched(server::Server& s);

// Metadata: the certification and retry loop.
void runCertifications(server::Server& s);

// Remote access: release the router's port mappings within the given time.
void releasePortMappings(server::Server& s, std::chrono::milliseconds within);

}  // namespace vimbrel::app::hooks
