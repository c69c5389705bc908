// imdb.json as kept under tests/data/state: ratings, episode ratings, the asked ids and
// the top list, written by the store's save, read back by its open and written again
// unchanged.
#include <gtest/gtest.h>

#include "imdb/store.h"
#include "support/files.h"
#include "support/state_files.h"
#include "support/temp_dir.h"

namespace vimbrel::imdb {

struct StoreTestAccess {
  static void save(Store& s, const Data& d) { s.save(d); }
};

namespace {

Data ratings() {
  Data d;
  d.fetched = 1'700'000'000;
  d.titles = {{"tt0113277", 8.3}, {"tt5753856", 8.7}, {"tt0000001", 5}, {"tt0111161", 9.25}};
  d.episodes = {{"tt5753856", {{"1-1", 8.1}, {"1-10", 9}, {"1-2", 7.95}, {"3-8", 9.6}}}, {"tt0903747", {}}};
  d.asked = {{"tt0113277", true}, {"tt5753856", true}, {"tt0903747", true}, {"tt0000001", true}, {"tt9999999", false}};
  d.top = {{"tt0111161", 1}, {"tt0113277", 142}};
  d.topFetched = 1'699'000'000;
  return d;
}

TEST(ImdbFile, TheStoresSaveWritesTheKeptBytes) {
  testing::TempDir dir;
  auto s = Store::Open(dir / "imdb.json");
  StoreTestAccess::save(*s, ratings());
  testing::expectStateFile("imdb.json", testing::readFile(dir / "imdb.json").value_or(""));
}

TEST(ImdbFile, TheKeptBytesOpenAndSaveUnchanged) {
  testing::TempDir dir;
  testing::putStateFile("imdb.json", dir.path());
  auto s = Store::Open(dir / "imdb.json");
  ASSERT_EQ(s->content(), ratings());
  StoreTestAccess::save(*s, s->content());
  EXPECT_EQ(testing::readFile(dir / "imdb.json").value_or(""), testing::keptStateFile("imdb.json"));
}

}  // namespace
}  // namespace vimbrel::imdb
