// Serving a picture file of the data folder as a static file (art_files.h); the art route
// itself is the library API's (library/art_handlers.cpp).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "http/content.h"
#include "server/art_files.h"

namespace vimbrel::server {

void serveArtFd(http::Request& r, http::ResponseWriter& w, int fd, const std::string& name) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    http::writeError(w, 404, "404 page not found");
    return;
  }
  http::serveContent(r, w,
                     {.fd = fd, .size = static_cast<std::uint64_t>(st.st_size), .name = name,
                      .modTime = static_cast<std::int64_t>(st.st_mtime)});
  ::close(fd);
}

void serveArtFile(http::Request& r, http::ResponseWriter& w, const std::string& path, const std::string& name) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    http::writeError(w, 404, "404 page not found");
    return;
  }
  serveArtFd(r, w, fd, name);
}

}  // namespace vimbrel::server
