/*
 * Passes the films' and shows' ids to the ratings store once there is one.
 */
#include "server/library/ratings_update_of_imdb.h"

namespace vimbrel::server {

void RatingsUpdateOfImdb::update(const std::vector<std::string>& films, const std::vector<std::string>& shows) {
  if (store_) store_->Update(films, shows);
}

}  // namespace vimbrel::server
