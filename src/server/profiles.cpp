// Profiles, sessions and user data (stubs until built).
#include "server/server.h"

namespace vimbrel::server {

struct Server::ProfileState {};

std::pair<std::string, bool> Server::profileOf(const http::Request&) { return {"", true}; }
std::optional<std::string> Server::requireProfile(http::ResponseWriter&, const http::Request&) { return ""; }
void Server::carryProgress(const media::Moves&) {}
Result<void> Server::changeData(const std::function<bool(profiles::UserData&)>& fn) {
  std::lock_guard lock(mu_);
  if (fn(data_)) ++dataGen_;
  return {};
}
void Server::loadProfiles() {}
void Server::handleProfiles(http::Request&, http::ResponseWriter&) {}
void Server::handleSelectProfile(http::Request&, http::ResponseWriter&) {}
void Server::handleCreateProfile(http::Request&, http::ResponseWriter&) {}
void Server::handleUpdateProfile(http::Request&, http::ResponseWriter&) {}
void Server::handleDeleteProfile(http::Request&, http::ResponseWriter&) {}

}  // namespace vimbrel::server
