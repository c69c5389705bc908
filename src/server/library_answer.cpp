// The library answer and the item records (stubs until built).
#include "server/library_answer.h"

#include "server/server.h"

namespace vimbrel::server {

struct Server::AnswerCache {};

void Server::handleLibrary(http::Request&, http::ResponseWriter&) {}
void Server::handleInfo(http::ResponseWriter&, http::Request&, const media::Info&) {}
void Server::handleFileInfo(http::ResponseWriter&, http::Request&, const media::Info&) {}

}  // namespace vimbrel::server
