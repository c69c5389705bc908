// The IMDb ratings (imdb/store.h) as the library answer shows them: rate, empty and
// Generation of the server's store. The server opens that store after its features are
// made (Server::create); until then, and in a server without a data folder, there is
// none: no rating to put in, and the count stays 0.
//
// Thread-safety: as the store's own calls (any thread, no lock of the caller). The
// holder is set once, before the server serves, and only read after that.
#pragma once

#include <memory>

#include "server/library/title_ratings.h"

namespace vimbrel::imdb {
class Store;
}

namespace vimbrel::server {

class ImdbRatings final : public TitleRatings {
 public:
  // `store` holds the server's store once it is open (empty before); it outlives this.
  explicit ImdbRatings(const std::shared_ptr<imdb::Store>& store) : store_(store) {}

  void rate(MetaMap& titles) const override;
  bool known() const override;
  std::uint64_t generation() const override;

 private:
  const std::shared_ptr<imdb::Store>& store_;
};

}  // namespace vimbrel::server
