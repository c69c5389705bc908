// One lookup request per title key, built from the right item.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "meta/metadata.h"
#include "meta/text.h"

namespace vimbrel::meta {
namespace {

// Leaves Show empty, and the tests below expect such an item under a "movie:" key made of its
// lower-cased title and its year.
media::Info film(std::string title, int year, std::string folder = "", bool home = false) {
  media::Info i;
  i.Title = std::move(title);
  i.Year = year;
  i.Folder = std::move(folder);
  i.Home = home;
  return i;
}

// The expected key of an episode holds the show alone, so episodes of differing years still fall
// under one ask.
media::Info episode(std::string show, int year, std::string title = "Pilot") {
  media::Info i;
  i.Show = std::move(show);
  i.Title = std::move(title);
  i.Year = year;
  i.Folder = "Season 1";
  return i;
}

TEST(ChooseAsks, OnePerKeyInFirstOrder) {
  const std::vector<media::Info> items = {
      film("Heat", 1995, "Heat (1995)"),
      episode("Skins", 2007),
      film("heat", 1995, "Other copy"),  // the same key in other letters
      episode("skins", 2007),
      film("Heat", 1986, "Heat (1986)"),  // a remake of the same name is a key of its own
  };
  const Asks a = chooseAsks(items);
  // Must stop the test on a wrong count, since the lines below index the vector unchecked.
  ASSERT_EQ(a.asks.size(), 3u);
  EXPECT_EQ(a.asks[0].key, "movie:heat:1995");
  EXPECT_EQ(a.asks[0].title, "Heat");
  EXPECT_EQ(a.asks[0].folder, "Heat (1995)");  // the first item's
  EXPECT_EQ(a.asks[0].year, 1995);
  EXPECT_EQ(a.asks[0].show, "");
  EXPECT_EQ(a.asks[1].key, "show:skins");
  EXPECT_EQ(a.asks[1].show, "Skins");
  EXPECT_EQ(a.asks[1].title, "Pilot");
  EXPECT_EQ(a.asks[1].folder, "Season 1");
  EXPECT_EQ(a.asks[2].key, "movie:heat:1986");
  EXPECT_TRUE(a.home.empty());
}

// In the tie, 2019 and 2020 occur five times each and 2019 wins although 2020 comes first. A year
// of 0 has no vote while another is present: in {0, 2018, 0} it is the commoner value, yet 2018 is
// expected.
TEST(ChooseAsks, SeriesYearIsTheCommonestSmallerOnTie) {
  const struct {
    std::string name;
    std::vector<int> years;
    int want;
  } cases[] = {
      {"tie", {2020, 2019, 2020, 2019, 2020, 2019, 2020, 2019, 2020, 2019}, 2019},
      {"commonest wins over smaller", {2019, 2020, 2020, 2021, 2020, 2019}, 2020},
      {"years of none", {0, 0, 0}, 0},
      {"none counted but the known", {0, 2018, 0}, 2018},
  };
  for (const auto& c : cases) {
    std::vector<media::Info> items;
    // All episodes share one show, so their years meet in a single ask whatever their number.
    for (int y : c.years) items.push_back(episode("Show", y));
    const Asks a = chooseAsks(items);
    ASSERT_EQ(a.asks.size(), 1u) << c.name;
    EXPECT_EQ(a.asks[0].year, c.want) << c.name;
  }
}

// A key lands in the home set only if no ordinary item shares it: Heat has one and becomes an ask,
// while the two equal "Video 0001" items leave a single home entry.
TEST(ChooseAsks, HomeVideos) {
  const std::vector<media::Info> items = {
      film("Video 0001", 0, "Camera", true),
      film("Video 0001", 0, "Camera", true),
      film("Heat", 1995, "Home rip", true),  // a home video first, then the film of that key
      film("Heat", 1995, "Heat (1995)"),
      film("Birthday", 2020, "Phone", true),
  };
  const Asks a = chooseAsks(items);
  ASSERT_EQ(a.asks.size(), 1u);
  EXPECT_EQ(a.asks[0].key, "movie:heat:1995");
  EXPECT_EQ(a.asks[0].folder, "Heat (1995)");  // built from the film, not the home video
  EXPECT_EQ(a.home, (std::set<std::string>{"movie:video 0001:0", "movie:birthday:2020"}));
}

// The three home episodes of 2015 would outvote the single 2010 if they counted, so the result
// tells the two behaviours apart.
TEST(ChooseAsks, HomeItemsDoNotCountTowardsTheSeriesYear) {
  std::vector<media::Info> items = {episode("Show", 2010)};
  for (int i = 0; i < 3; ++i) {
    auto h = episode("Show", 2015);
    h.Home = true;
    items.push_back(h);
  }
  const Asks a = chooseAsks(items);
  ASSERT_EQ(a.asks.size(), 1u);
  EXPECT_EQ(a.asks[0].year, 2010);
}

TEST(ChooseAsks, Empty) {
  const Asks a = chooseAsks({});
  EXPECT_TRUE(a.asks.empty());
  EXPECT_TRUE(a.home.empty());
}

}  // namespace
}  // namespace vimbrel::meta
