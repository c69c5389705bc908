// Serving a picture file of the data folder (art.cpp): the metadata store's artwork and
// discovery's pictures alike.
#pragma once

#include <string>

#include "http/request.h"
#include "http/response.h"

namespace vimbrel::server {

// Serves a picture file as a static file (ranges, conditional requests); 404 when it is
// not there.
void serveArtFile(http::Request& r, http::ResponseWriter& w, const std::string& path, const std::string& name);
// The same from a descriptor opened before, which it closes.
void serveArtFd(http::Request& r, http::ResponseWriter& w, int fd, const std::string& name);

}  // namespace vimbrel::server
