// The ratings step's update over the server's IMDb ratings store (imdb.json).
#pragma once

#include <memory>

#include "imdb/store.h"
#include "server/library/ratings_update.h"

namespace vimbrel::server {

class RatingsUpdateOfImdb final : public RatingsUpdate {
 public:
  // `store` is the server's own pointer, read at every update: Server::create opens the
  // store after the refresh is made (and before the video tools are found, so before any
  // refresh gets past its wait for them). While there is none (a server without a data
  // folder) nothing is updated. The pointer outlives this.
  explicit RatingsUpdateOfImdb(const std::shared_ptr<imdb::Store>& store) : store_(store) {}
  void update(const std::vector<std::string>& films, const std::vector<std::string>& shows) override;

 private:
  const std::shared_ptr<imdb::Store>& store_;
};

}  // namespace vimbrel::server
