// The server's own parts of the library answer over its stores: the metadata store's
// records encoded once per change of the store, its sync progress, and what both the
// records and the IMDb ratings give in a server without a data folder.
#include "server/library/store_meta_records.h"

#include <gtest/gtest.h>

#include <mutex>

#include "meta/store.h"
#include "server/library/imdb_ratings.h"
#include "support/temp_dir.h"

namespace vimbrel::server {
namespace {

TEST(StoreMetaRecords, TheSnapshotIsSharedUntilTheStoreCountsAChange) {
  testing::TempDir dir;
  meta::Store store(dir / "meta.json", dir / "art");
  auto put = [&](const std::string& title, bool counted) {
    std::unique_lock lock(store.mu);
    store.items["movie:heat:1995"] = meta::Meta{.title = title};
    if (counted) store.gen.fetch_add(1);
  };
  put("Heat", true);
  const StoreMetaRecords records(&store);
  const auto first = records.titles();
  ASSERT_TRUE(first);
  EXPECT_NE(first->at("movie:heat:1995").find(R"("title":"Heat")"), std::string::npos);
  EXPECT_EQ(records.titles(), first);
  EXPECT_EQ(records.generation(), store.Gen());

  put("Heat (uncounted)", false);  // the answers' memory would not see it either
  EXPECT_EQ(records.titles(), first);

  put("Heat Again", true);
  const auto second = records.titles();
  ASSERT_NE(second, first);
  EXPECT_NE(second->at("movie:heat:1995").find(R"("title":"Heat Again")"), std::string::npos);
  EXPECT_EQ(records.generation(), store.Gen());
}

TEST(StoreMetaRecords, SyncProgressOnlyWhileSyncingWithAKnownTotal) {
  testing::TempDir dir;
  meta::Store store(dir / "meta.json", dir / "art");
  const StoreMetaRecords records(&store);
  struct Case {
    bool syncing;
    int done, total;
    bool working;
    std::optional<std::pair<std::int64_t, std::int64_t>> progress;
  } cases[] = {
      {false, 0, 0, false, std::nullopt},
      {true, 0, 0, false, std::nullopt},  // still counting what to fetch
      {true, 2, 7, true, std::make_pair(std::int64_t{2}, std::int64_t{7})},
      {false, 7, 7, false, std::nullopt},  // done: the counts stay behind
  };
  for (const Case& c : cases) {
    store.syncing = c.syncing;
    store.done = c.done;
    store.total = c.total;
    EXPECT_EQ(records.working(), c.working) << c.syncing << " " << c.done << "/" << c.total;
    EXPECT_EQ(records.syncProgress(), c.progress) << c.syncing << " " << c.done << "/" << c.total;
  }
}

TEST(StoreMetaRecords, WithoutStoresNothingIsKnownAndNothingMoves) {
  const StoreMetaRecords records(nullptr);
  EXPECT_EQ(records.titles(), nullptr);
  EXPECT_FALSE(records.episode("show:the office", 1, 1));
  EXPECT_FALSE(records.working());
  EXPECT_FALSE(records.syncProgress());
  EXPECT_EQ(records.generation(), 0u);

  const std::shared_ptr<imdb::Store> none;
  const ImdbRatings ratings(none);
  EXPECT_FALSE(ratings.known());
  EXPECT_EQ(ratings.generation(), 0u);
  MetaMap m{{"movie:heat:1995", R"({"title":"Heat","imdb":"tt0113277"})"}};
  const MetaMap before = m;
  ratings.rate(m);
  EXPECT_EQ(m, before);
}

}  // namespace
}  // namespace vimbrel::server
