// The pictures of discovery and the wish list, as the art route hands them on (GET
// /api/art/{name} for the names wishArtName accepts). The wish list (wishes/wishes.h) is
// the one real source.
//
// Thread-safety: safe from any thread; the wish list takes its own locks, so a caller
// must hold none of them.
#pragma once

#include <string>

#include "http/request.h"
#include "http/response.h"

namespace vimbrel::server {

class PictureShelf {
 public:
  virtual ~PictureShelf() = default;
  // Serves the picture of that name, fetched from the image server on first use; the
  // picture has an age gate of its own.
  virtual void serveArt(http::Request& r, http::ResponseWriter& w, const std::string& name) = 0;
};

}  // namespace vimbrel::server
