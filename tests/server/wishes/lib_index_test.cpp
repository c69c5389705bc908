// The library index of the wish list: which library title a film-database title is, by
// id, IMDb id, or names and years; and when the server builds it again.
#include <gtest/gtest.h>

#include "server/wishes/lib_index.h"
#include "wishes_testing.h"

namespace vimbrel::server {
namespace {

// Checks how library items and metadata records become one index, how a film-database title is
// looked up in it, and how long the server keeps it. The Index fixture builds the index directly
// from nine items and five records, and its tests read the maps or call find(). The matching rule
// for names and years is also tested alone through titleMatch(). The last test goes through a
// running server, where a count of walks over the records shows when the index was built.
media::Item film(const std::string& title, int year) {
  media::Info i;
  i.Path = "/films/" + title + ".mkv";
  i.Title = title;
  i.Year = year;
  return std::make_shared<const media::Info>(i);
}
// Show is set and Title is not, so the item is filed under a series key such as show:dark. No year
// is given, so a series' year can come only from its record.
media::Item episode(const std::string& show) {
  media::Info i;
  i.Path = "/shows/" + show + ".mkv";
  i.Show = show;
  i.Season = 1;
  i.Episode = 1;
  return std::make_shared<const media::Info>(i);
}

// Members are initialised in the order they are declared, and building the index reads both
// tables, so items and idents must stay above index.
class Index : public ::testing::Test {
 protected:
  std::vector<media::Item> items = {
      film("Heat", 1995),           film("Arrival", 2016),   film("Thing", 1982),
      film("Unknown Soldier", 0),   episode("Dark"),         episode("The Bridge"),
      episode("Northern Exposure"), film("Lost Highway", 1997), film("Heat", 1995),  // a second part
  };
  // Each record holds a title, a year, a film-database id and an IMDb id, with 0 or an empty
  // string where one is unknown. The records differ on purpose: one has another title than the
  // library, one has just an id, and the last belongs to no library title.
  std::map<std::string, meta::Ident> idents = {
      {"movie:heat:1995", {"Heat", 1995, 949, "tt0113277"}},
      {"show:dark", {"Dark", 2017, 0, "tt5753856"}},
      {"show:the bridge", {"Bron/Broen", 2011, 0, ""}},
      {"movie:lost highway:1997", {"", 0, 638, ""}},
      {"movie:not in the library:2000", {"Not In The Library", 2000, 77, "tt1"}},
  };
  std::shared_ptr<LibIndex> index = buildLibIndex(items, [this](const IdentVisitor& visit) {
    for (const auto& [key, ident] : idents) visit(key, ident);
  });
};

TEST_F(Index, HoldsEveryLibraryTitleOnceWithTheRecordsNamesAndIds) {
  // Nine items make eight titles, because the two Heat items share the key movie:heat:1995. The
  // count below still tells the number of items, nine.
  EXPECT_EQ(index->titles.size(), 8u);
  EXPECT_EQ(index->count, items.size());
  // The library's own name comes first and the record's title follows, so both can be matched.
  EXPECT_EQ(index->titles.at("show:the bridge").names, (std::vector<std::string>{"The Bridge", "Bron/Broen"}));
  EXPECT_EQ(index->titles.at("show:dark").year, 2017);
  EXPECT_EQ(index->showKey, (std::set<std::string>{"show:dark", "show:the bridge", "show:northern exposure"}));
  // Ids of 0 are left out, as for show:dark, and so is 77, whose record has no library title.
  EXPECT_EQ(index->tmdb, (std::map<std::int64_t, std::string>{{949, "movie:heat:1995"}, {638, "movie:lost highway:1997"}}));
  EXPECT_EQ(index->imdb.at("tt5753856"), "show:dark");
  EXPECT_FALSE(index->imdb.contains("tt1")) << "a record of no library title";
  EXPECT_EQ(index->byWord.at("heat").size(), 1u) << "a title is listed once under each word";
}

TEST_F(Index, FindsTitlesAsTheWishListMeansThem) {
  // One question to find() and the key it should answer; an empty want means no match. The text in
  // what is printed when a case fails.
  struct Case {
    const char* what;
    std::string kind;
    std::int64_t id;
    std::string imdb;
    int year;
    std::vector<std::string> names;
    std::string want;
  };
  // No record has the id 5, so the cases that use it are decided by the IMDb id or by names and
  // years. With the same words a film may be a year off: Arrival of 2016 is found for 2017 but not
  // for 2018. With words added the year must be equal, so Thing From Space matches in 1982 and not
  // in 1983. A year of 0 on either side rules nothing out.
  const Case cases[] = {
      {"a film of the same film-database id, whatever its title", "movie", 949, "", 2001, {"Something Else"},
       "movie:heat:1995"},
      {"the id of a film is not a series' id", "tv", 949, "", 2001, {"Something Else"}, ""},
      {"an IMDb id of a series", "tv", 5, "tt5753856", 0, {"Other"}, "show:dark"},
      {"an IMDb id of a series is not a film's", "movie", 5, "tt5753856", 0, {"Other"}, ""},
      {"a series of the same words a year later", "tv", 5, "", 2018, {"Dark"}, "show:dark"},
      {"a series two years away", "tv", 5, "", 2019, {"Dark"}, ""},
      {"a series whose record has no year, whatever the wish's year", "tv", 5, "", 1990, {"Northern Exposure"},
       "show:northern exposure"},
      {"a series by the record's own title", "tv", 5, "", 2012, {"Bron Broen"}, "show:the bridge"},
      {"a film of the same words a year away", "movie", 5, "", 2017, {"Arrival"}, "movie:arrival:2016"},
      {"a film of the same words two years away", "movie", 5, "", 2018, {"Arrival"}, ""},
      {"a film without a leading article, same year", "movie", 5, "", 1982, {"The Thing"}, "movie:thing:1982"},
      {"a film with words added, same year", "movie", 5, "", 1982, {"Thing From Space"}, "movie:thing:1982"},
      {"a film with words added, a year away", "movie", 5, "", 1983, {"Thing From Space"}, ""},
      {"a library film of unknown year", "movie", 5, "", 1960, {"Unknown Soldier"}, "movie:unknown soldier:0"},
      {"a wish of unknown year", "movie", 5, "", 0, {"Heat"}, "movie:heat:1995"},
      {"a film is not a series of the same name", "movie", 5, "", 2017, {"Dark"}, ""},
      {"the later names are tried too", "movie", 5, "", 1997, {"", "Nothing Like It", "Lost Highway"},
       "movie:lost highway:1997"},
      {"nothing in common", "movie", 5, "", 1997, {"Zzz"}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(index->find(c.kind, c.id, c.imdb, c.year, c.names), c.want) << c.what;
  }
}

TEST(TitleMatch, SeriesComparesWordsWithinAYearAndFilmsInTheSameYear) {
  // The same name is used for a series and a film, so the differing answers below come from the
  // kind and the year.
  const LibTitle show{"show:x", true, {"Star Trek"}, 1966};
  const LibTitle movie{"movie:x", false, {"Star Trek"}, 1979};
  // The longer name begins with the words of the shorter one. For a series that is enough within a
  // year: 1967 against 1966 matches, 1968 does not.
  EXPECT_TRUE(titleMatch(true, meta::words("Star Trek The Original Series"), "Star Trek The Original Series", 1967,
                         show));
  EXPECT_FALSE(titleMatch(true, meta::words("Star Trek The Original Series"), "Star Trek The Original Series", 1968,
                          show));
  EXPECT_TRUE(titleMatch(false, meta::words("Star Trek The Motion Picture"), "Star Trek The Motion Picture", 1979,
                         movie));
  // A film with added words gets no such margin, so 1980 against 1979 is refused.
  EXPECT_FALSE(titleMatch(false, meta::words("Star Trek The Motion Picture"), "Star Trek The Motion Picture", 1980,
                          movie));
}

// Through the server: the index is kept while the library and the metadata stay as they
// are, for at most 60 s.
class ServerIndex : public testing::Discovery {};

TEST_F(ServerIndex, IsBuiltAgainWhenTheMetadataMovesOrAfterAMinute) {
  // Films are added before start(), which writes them to the index file the server reads.
  addFilm("Heat", 1995);
  start();
  auto first = s->wishList().index();
  EXPECT_EQ(identWalks.load(), 1);
  // Compares pointers, so it shows that the same index was handed out again, not an equal one.
  EXPECT_EQ(s->wishList().index(), first);
  advance(std::chrono::seconds(59));
  EXPECT_EQ(s->wishList().index(), first);
  EXPECT_EQ(identWalks.load(), 1);
  // The age is now exactly 60 s, and that already counts as too old; at 59 s the index was still
  // kept.
  advance(std::chrono::seconds(1));
  auto second = s->wishList().index();
  EXPECT_NE(second, first);
  EXPECT_EQ(identWalks.load(), 2);
  // The clock stands still here, so the new generation number alone causes the third build.
  ++metaGen;
  EXPECT_NE(s->wishList().index(), second);
  EXPECT_EQ(identWalks.load(), 3);
  EXPECT_TRUE(s->wishList().index()->titles.contains("movie:heat:1995"));
}

}  // namespace
}  // namespace vimbrel::server
