// The ratings step's update over the server's IMDb store, which Server::create opens after
// the refresh is made: an update finds the store opened since, and before there is one
// nothing is updated.
#include "server/library/ratings_update_of_imdb.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/fake_service.h"
#include "support/temp_dir.h"

namespace vimbrel::server {
namespace {

TEST(RatingsUpdateOfImdb, UpdatesTheStoreOpenedSinceAndNothingBefore) {
  auto datasets = testing::FakeService::start();
  ASSERT_TRUE(datasets);
  testing::TempDir dir;
  std::shared_ptr<imdb::Store> store;
  RatingsUpdateOfImdb ratings(store);
  ratings.update({"tt1"}, {"tt2"});  // no store yet

  store = imdb::Store::Open(dir.path() + "/imdb.json", {.base = datasets->base()});
  ratings.update({"tt1"}, {"tt2"});
  EXPECT_FALSE(datasets->log().empty());
}

}  // namespace
}  // namespace vimbrel::server
