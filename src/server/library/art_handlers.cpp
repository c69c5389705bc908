// GET /api/art/{name}: the metadata store's artwork, full size or reduced to 480 or 200
// pixels wide, and the pictures of discovery and the wish list (wishes/wish_art.cpp). Friends'
// pictures have names of their own and are served by that part once it is built; until
// then they are not found.
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include "server/art_files.h"
#include "server/library/library_api.h"
#include "server/wishes/wishes.h"
#include "stream/convert.h"
#include "stream/picture_args.h"

namespace vimbrel::server {

namespace {

const re2::RE2& friendArtName() {
  static const re2::RE2 re("^([0-9a-f]{8})-([0-9a-f]{16}\\.(?:jpg|png))$");
  return re;
}
const re2::RE2& storeArtName() {
  static const re2::RE2 re("^[0-9a-f]{16}\\.(jpg|png)$");
  return re;
}

std::optional<std::int64_t> modTimeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_mtime);
}

}  // namespace

void LibraryApi::handleArt(http::Request& r, http::ResponseWriter& w) {
  const std::string name(r.pathValue("name"));
  // Discovery's pictures have an age gate of their own.
  if (wishArtName(name)) return n_.wishArt.serveArt(r, w, name);
  if (!n_.ageGate.artShown(r, name)) {
    http::writeError(w, 404, "404 page not found");
    return;
  }
  if (re2::RE2::FullMatch(name, friendArtName()) || !re2::RE2::FullMatch(name, storeArtName()) || n_.artDir.empty()) {
    http::writeError(w, 404, "404 page not found");
    return;
  }
  const std::string full = n_.artDir + "/" + name;
  auto fullTime = modTimeOf(full);
  if (!fullTime) {
    http::writeError(w, 404, "404 page not found");
    return;
  }
  w.header().set("Cache-Control", "max-age=604800");
  const std::string width = r.query("w");
  if (width == "480" || width == "200") {
    // Made at once, outside the queue: the reduced copy is small and the page waits for it.
    // A folder that cannot be made or a failed reduction falls back to the full size.
    const std::string small = n_.artDir + "/small/" + width + "_" + name + ".jpg";
    if (stream::Conversions::runQuick(r.stopToken(), small, full, stream::reducedArtArgs(full, width))) {
      serveArtFile(r, w, small, small);
      return;
    }
  }
  serveArtFile(r, w, full, name);
}

}  // namespace vimbrel::server
