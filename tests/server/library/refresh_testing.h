// Stand-ins for the refresh's parts, shared by the tests that run a refresh over a server.
#pragma once

#include <string>
#include <vector>

#include "server/library/library_scans.h"
#include "server/library/ratings_update.h"

namespace vimbrel::server::refreshtest {

// Scans that do nothing: the library is the index the test wrote.
struct NoScans final : LibraryScans {
  void scanPrivate() override {}
  void scan() override {}
  bool scanning() const override { return false; }
};

// A ratings update that reads no dataset.
struct NoRatings final : RatingsUpdate {
  void update(const std::vector<std::string>&, const std::vector<std::string>&) override {}
};

}  // namespace vimbrel::server::refreshtest
