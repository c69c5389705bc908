// Pictures of an item: its thumbnail, for cards and the player's poster, and the seek
// bar's preview frames, one for each 10-second stretch. FFmpeg makes each picture once,
// through the server's conversion queue, into the item's cache folders (cache_dirs.h);
// it is made again only when the item's file is newer. Clients may keep each for a day.
//
// Owns: no state of its own; the files are on disk, and the conversion queue is the
// server's, shared with every cached conversion.
//
// Thread-safety: every handler may run on any thread at once. Two requests for the same
// missing picture may both convert; the later rename wins.
//
// Lock order: no lock of its own; a request waits for a place in the queue (whose lock
// is taken only to count) and gives the wait up when its client goes away.
#pragma once

#include <string>

#include "http/request.h"
#include "http/response.h"
#include "media/info.h"
#include "server/pictures/cache_dirs.h"
#include "server/seams/own_items.h"
#include "stream/convert.h"

namespace vimbrel::server {

class Pictures {
 public:
  struct Needs {
    stream::Conversions& conversions;  // the queue of the cached conversions
    std::string dataDir;               // where the cache folders are
    const OwnItems& own;               // which items are the private library's
  };
  explicit Pictures(Needs needs);

  // GET /api/media/{id}/thumb: the still, 640 pixels wide, or 1920 for "size" "l".
  void handleThumb(http::Request& r, http::ResponseWriter& w, const media::Info& item);
  // GET /api/media/{id}/frame: the frame of the 10-second stretch that "t" (seconds)
  // falls in, 320 pixels wide.
  void handleFrame(http::Request& r, http::ResponseWriter& w, const media::Info& item);

 private:
  // Makes the picture through the queue, then serves it with the day's cache time; the
  // sentence answers with 500 when it cannot be made.
  void serveMade(http::Request& r, http::ResponseWriter& w, const media::Info& item, const std::string& dest,
                 const std::vector<std::string>& args, std::string_view failed);

  stream::Conversions& conversions_;
  CacheDirs dirs_;
};

}  // namespace vimbrel::server
