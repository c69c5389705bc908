// Stand-ins for the server's refresh and folder watchers until their own files land in
// this branch; settings_test.cpp pulls this file in while it exists. Delete it then.
#include "server/server.h"

namespace vimbrel::server {

void Server::Refresh() {}
void Server::watchFolders(const std::vector<std::string>&) {}

}  // namespace vimbrel::server
