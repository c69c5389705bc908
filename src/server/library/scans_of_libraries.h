// The library scans over the server's main and private libraries.
#pragma once

#include "media/library.h"
#include "server/library/library_scans.h"

namespace vimbrel::server {

class ScansOfLibraries final : public LibraryScans {
 public:
  // Both outlive this.
  ScansOfLibraries(media::Library& main, media::Library& privateLibrary) : main_(main), private_(privateLibrary) {}
  void scanPrivate() override;
  void scan() override;
  bool scanning() const override;

 private:
  media::Library& main_;
  media::Library& private_;
};

}  // namespace vimbrel::server
