// The library scans as the refresh runs them: the private library's, the main library's,
// and whether the main one is scanning now (the quiet-refresh task waits while it is).
// The server's two libraries are the real ones (scans_of_libraries.h).
//
// Thread-safety: safe from any thread; the refresh calls them from its run and the
// quiet-refresh task, with no lock of the refresher held.
#pragma once

namespace vimbrel::server {

class LibraryScans {
 public:
  virtual ~LibraryScans() = default;
  // Scans the private library.
  virtual void scanPrivate() = 0;
  // Scans the main library. When a scan is running it returns at once and the running
  // scan makes one more pass.
  virtual void scan() = 0;
  // Whether the main library is scanning now.
  virtual bool scanning() const = 0;
};

}  // namespace vimbrel::server
