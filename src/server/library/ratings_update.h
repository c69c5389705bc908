// Where the refresh's ratings step puts what it found: the IMDb ratings store's update
// (ratings_update_of_imdb.h), which reads the datasets when they are due.
//
// Thread-safety: safe from any thread; the refresh calls it from its run with no lock
// held. An update may take minutes.
#pragma once

#include <string>
#include <vector>

namespace vimbrel::server {

class RatingsUpdate {
 public:
  virtual ~RatingsUpdate() = default;
  // The IMDb ratings store's update: the films' ids, then the shows' ids.
  virtual void update(const std::vector<std::string>& films, const std::vector<std::string>& shows) = 0;
};

}  // namespace vimbrel::server
