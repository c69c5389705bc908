// The item's thumbnail and seek frames, each made once into the item's cache folder.
#include <cstdint>
#include <string>
#include <vector>

#include "http/response.h"
#include "proc/sandbox.h"
#include "server/art_files.h"
#include "server/pictures/pictures.h"
#include "stream/opts_query.h"
#include "stream/picture_args.h"

namespace vimbrel::server {

namespace {

// Clients may keep a thumbnail or a frame for a day.
constexpr std::string_view kDayCache = "max-age=86400";

}  // namespace

void Pictures::handleThumb(http::Request& r, http::ResponseWriter& w, const media::Info& item) {
  const bool large = r.query("size") == "l";
  const int width = large ? stream::kLargeThumbWidth : stream::kThumbWidth;
  const std::string folder = dirs_.thumbDir(item);
  if (folder.empty()) {
    http::writeError(w, 500, "thumbnail failed");
    return;
  }
  // The conversion makes the folder (mode 0700) and reports when it cannot.
  const std::string dest = folder + "/" + item.ID + (large ? "_l.jpg" : ".jpg");
  serveMade(r, w, item, dest, stream::thumbArgs(item, width), "thumbnail failed");
}

void Pictures::handleFrame(http::Request& r, http::ResponseWriter& w, const media::Info& item) {
  const double t = stream::decimalOf(r.query("t")).value_or(0);
  const std::int64_t stretch = stream::frameStretch(t, item.Duration);
  const std::string frames = dirs_.frameDir(item);
  if (frames.empty()) {
    http::writeError(w, 500, "preview failed");
    return;
  }
  // The frames folder takes the sandbox's rule; each item's folder below it is only made.
  const std::string folder = frames + "/" + item.ID;
  auto made = proc::makeWritable(frames);
  if (made) made = proc::makeWritable(folder);
  if (!made) {
    http::writeError(w, 500, made.error().message());
    return;
  }
  const std::string dest = folder + "/" + std::to_string(stretch) + ".jpg";
  serveMade(r, w, item, dest, stream::frameArgs(item.Path, stretch), "preview failed");
}

void Pictures::serveMade(http::Request& r, http::ResponseWriter& w, const media::Info& item, const std::string& dest,
                         const std::vector<std::string>& args, std::string_view failed) {
  if (!conversions_.runCached(r.stopToken(), dest, item.Path, args)) {
    http::writeError(w, 500, failed);
    return;
  }
  w.header().set("Cache-Control", kDayCache);
  serveArtFile(r, w, dest, dest);
}

}  // namespace vimbrel::server
