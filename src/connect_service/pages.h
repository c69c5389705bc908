// The small pages a phone's camera opens from a picture code (/p for a server's code,
// /tv for a television's). The code itself follows "#" and never reaches the service;
// the page only tells the person to open the code with the Vimbrel app. No script runs,
// nothing is loaded, nothing is kept.
//
// Thread-safety: stateless.
#pragma once

#include "http/handler.h"

namespace vimbrel::connect_service {

void handlePicturePage(http::Request& r, http::ResponseWriter& w);

}  // namespace vimbrel::connect_service
