#include "app/hooks.h"

#include <cstdio>

#include "proc/proc.h"
#include "server/history/history.h"
#include "server/library/refresher.h"
#include "server/server.h"

namespace vimbrel::app::hooks {

int forgetGone(const std::vector<std::string>&) {
  // Not built yet: saying so, with the code of a command that could not run, keeps a
  // script from taking a run that pruned nothing for one that did.
  std::fputs("vimbrel: -forget-gone is not available in this version; nothing was pruned\n", stderr);
  return 2;
}
void watchUpdate(const std::string&, const std::string&, const std::string&, long long) {}
void bootCheck(const std::string&) {}
Result<void> migrateData(const std::string&) { return {}; }
void runBackups(server::Server&) {}
void runUpdates(server::Server&) {}
void confirmUpdate(server::Server&) {}
void checkForUpdates(server::Server&) {}
void cleanExit(const std::string&) {}
void quitForGood(const std::string&) {}
void setToolsFolder(const std::string& folder) { proc::SetTools(folder); }
void watchFolders(server::Server& s) { s.refresher().watchConfiguredFolders(); }
void refresh(server::Server& s) { s.refresher().refreshNow(); }
void flushWatched(server::Server& s) { s.history().flush(); }
void runCertifications(server::Server& s) { s.ages().runCertifications(); }
void releasePortMappings(server::Server&, std::chrono::milliseconds) {}

}  // namespace vimbrel::app::hooks
