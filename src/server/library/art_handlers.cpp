// GET /api/art/{name}: the metadata store's artwork, full size or reduced to 480 or 200
// pixels wide, and the pictures of discovery and the wish list (wishes/wish_art.cpp). Friends'
// pictures have names of their own and are served by that part once it is built; until
// then they are not found.
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "proc/proc.h"
#include "proc/sandbox.h"
#include "server/art_files.h"
#include "server/library/library_api.h"
#include "server/wishes/wishes.h"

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

// Makes the reduced copy through a temporary file renamed into place, so a reader never
// sees half a picture; false when FFmpeg failed (the temporary file is removed).
bool reduce(const std::string& full, const std::string& small, const std::string& width) {
  std::string tmp = small + ".tmp" + std::to_string(::getpid()) + "-" +
                    std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
  proc::Cmd cmd = proc::Command(std::stop_token(), "ffmpeg",
                                {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", full, "-vf",
                                 "scale=" + width + ":-2", "-frames:v", "1", "-q:v", "4", "-f", "image2", tmp});
  auto [out, ran] = cmd.CombinedOutput();
  std::error_code ec;
  if (!ran) {
    std::filesystem::remove(tmp, ec);
    return false;
  }
  std::filesystem::rename(tmp, small, ec);
  if (ec) std::filesystem::remove(tmp, ec);
  return !ec;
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
    const std::string folder = n_.artDir + "/small";
    const std::string small = folder + "/" + width + "_" + name + ".jpg";
    auto smallTime = modTimeOf(small);
    bool ready = smallTime && *smallTime >= *fullTime;
    if (!ready && proc::makeWritable(folder)) ready = reduce(full, small, width);
    if (ready) {
      serveArtFile(r, w, small, small);
      return;
    }
  }
  serveArtFile(r, w, full, name);
}

}  // namespace vimbrel::server
