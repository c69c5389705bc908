// Positions, My List and Continue Watching (stubs until built).
#include "server/server.h"

namespace vimbrel::server {

// These members are placeholders that leave their arguments untouched: no list key is known, My
// List comes back empty, nothing is reported as hidden, and the three handlers return without
// writing a response.
bool Server::listKeyKnown(const http::Request&, std::string_view) { return false; }
std::vector<std::string> Server::myList(const std::string&) const { return {}; }
std::optional<std::map<std::string, std::int64_t>> Server::hiddenFor(const std::string&) const { return std::nullopt; }
void Server::handleProgress(http::ResponseWriter&, http::Request&, const media::Info&) {}
void Server::handleList(http::Request&, http::ResponseWriter&) {}
void Server::handleHide(http::Request&, http::ResponseWriter&) {}

}  // namespace vimbrel::server
