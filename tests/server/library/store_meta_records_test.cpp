// The server's own parts of the library answer over its stores: the metadata store's
// records encoded once per change of the store, its sync progress, and what both the
// records and the IMDb ratings give in a server without a data folder.
#include "server/library/store_meta_records.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "meta/metadata.h"
#include "server/library/imdb_ratings.h"
#include "support/held_run.h"
#include "support/meta_timing.h"
#include "support/temp_dir.h"

namespace vimbrel::server {
namespace {

TEST(StoreMetaRecords, TheSnapshotIsSharedUntilTheStoreCountsAChange) {
  testing::TempDir dir;
  meta::Metadata store(dir / "meta.json", dir / "art");
  // Changing a record and counting the change are separate calls on the store. Passing false
  // leaves out the second, which gives a changed record under an unchanged generation.
  auto put = [&](const std::string& title, bool counted) {
    store.records().change([&](meta::Records& items) { items["movie:heat:1995"] = meta::Meta{.title = title}; });
    if (counted) store.records().noteChange();
  };
  put("Heat", true);
  const StoreMetaRecords records(&store);
  const auto first = records.titles();
  ASSERT_TRUE(first);
  EXPECT_NE(first->at("movie:heat:1995").find(R"("title":"Heat")"), std::string::npos);
  // Compares the pointers, not the contents: with no counted change in between, the same encoded
  // map is handed out again.
  EXPECT_EQ(records.titles(), first);
  EXPECT_EQ(records.generation(), store.records().generation());

  put("Heat (uncounted)", false);  // the answers' memory would not see it either
  EXPECT_EQ(records.titles(), first);

  put("Heat Again", true);
  const auto second = records.titles();
  // The counted change must give a new map, and the text is read from it to show that the record
  // was encoded afresh.
  ASSERT_NE(second, first);
  EXPECT_NE(second->at("movie:heat:1995").find(R"("title":"Heat Again")"), std::string::npos);
  EXPECT_EQ(records.generation(), store.records().generation());
}

// A sync of seven films, held while it counts what to fetch and again at its third title.
class HeldSync final : public meta::Lookups {
 public:
  meta::Asks asks(const std::vector<media::Info>&) override {
    counting.hold();
    meta::Asks a;
    // For i = 2 this gives the key "movie:t2:0" and the title "t2", the one film() holds on.
    for (int i = 0; i < 7; ++i) a.asks.push_back({"movie:t" + std::to_string(i) + ":0", "", "t" + std::to_string(i)});
    return a;
  }
  Result<meta::Meta> film(const std::string&, bool, const meta::Ask& ask) override {
    // Holds before the third film is returned, so two of the seven are done at that point.
    if (ask.key == "movie:t2:0") third.hold();
    return meta::Meta{.title = ask.title};
  }
  Result<meta::Meta> show(const std::string&, int, const std::string&) override { return fail(meta::errNotFound()); }
  Result<meta::Meta> wiki(const std::string&, int) override { return fail(meta::errNotFound()); }
  Result<void> renewPin(const std::string&, bool, std::int64_t, const std::string&) override { return {}; }
  testing::Gate counting;
  testing::Gate third;
};

TEST(StoreMetaRecords, SyncProgressOnlyWhileSyncingWithAKnownTotal) {
  testing::TempDir dir;
  HeldSync held;
  meta::Metadata store(dir / "meta.json", dir / "art", meta::Bases{},
                       {.pause = &testing::noPause(), .lookups = &held});
  const StoreMetaRecords records(&store);
  // Empty until the second case starts the sync, and joined in the last one.
  std::optional<std::thread> sync;
  struct Case {
    const char* when;
    std::function<void()> reach;  // brings the sync to that point
    bool working;
    // The cases are stages of one sync, each starting where the one before left off, so they must
    // stay in this order.
    std::optional<std::pair<std::int64_t, std::int64_t>> progress;
  } cases[] = {
      {"before it", [] {}, false, std::nullopt},
      {"still counting what to fetch",
       [&] {
         // Runs on its own thread because the sync blocks at both gates while the test looks at
         // the progress.
         sync.emplace([&] { store.jobs().sync({}, "k1"); });
         held.counting.waitEntered();
       },
       false, std::nullopt},
      {"at its third title",
       [&] {
         held.counting.release();
         held.third.waitEntered();
       },
       true, std::make_pair(std::int64_t{2}, std::int64_t{7})},
      {"done: the counts stay behind",
       [&] {
         held.third.release();
         sync->join();
       },
       false, std::nullopt},
  };
  for (const Case& c : cases) {
    // Each stage returns once the sync stands at a gate or has ended, so the values read next
    // cannot move under the checks.
    c.reach();
    EXPECT_EQ(records.working(), c.working) << c.when;
    EXPECT_EQ(records.syncProgress(), c.progress) << c.when;
  }
}

TEST(StoreMetaRecords, WithoutStoresNothingIsKnownAndNothingMoves) {
  // A null store is a valid state here: titles come back as a null pointer, the optional answers
  // are empty and the generation stays 0.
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
  // With no ratings store the map must pass through unchanged, even for a film whose record
  // carries an IMDb id.
  ratings.rate(m);
  EXPECT_EQ(m, before);
}

}  // namespace
}  // namespace vimbrel::server
