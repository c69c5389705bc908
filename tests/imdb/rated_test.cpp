/*
 * Checks how Store::rate edits JSON record texts in place, putting in a title's rating, its rank
 * and its episodes' ratings. A store is filled by writing a Data value as imdb.json and opening
 * that file, so no dataset is fetched. The records then go through rate in a map and are compared
 * byte for byte with the wanted text, which also fixes member order, escapes and white space.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "imdb/store.h"
#include "support/temp_dir.h"

namespace vimbrel::imdb {
namespace {

using testing::TempDir;

// Must get the directory of the calling test, which has to outlive the store's use of the file.
// Gives null when the data cannot be encoded, which callers check before using the store.
std::unique_ptr<Store> storeWith(const TempDir& dir, const Data& d) {
  auto text = json::encode(d);
  if (!text) return nullptr;
  // The temporary stream is closed at the end of this statement, so the text is on disk before
  // Open reads it.
  std::ofstream(dir / "imdb.json") << *text;
  // A loopback address at which no service is started: these tests need no answer from it.
  return Store::Open(dir / "imdb.json", {.base = "http://127.0.0.1:1"});
}

// The ids are chosen for their gaps: tt5 is ranked but unrated, tt6 is rated but has no episode
// map, tt7 has an empty one, and tt9 is not in the store at all.
TEST(Rate, PutsTheRatingsIntoTheRecordsInTheirPlace) {
  TempDir dir;
  Data d;
  d.titles = {{"tt1", 8.3}, {"tt2", 7.7}, {"tt4", 9.1}, {"tt6", 6.4}};
  d.top = {{"tt4", 1}, {"tt5", 3}};
  d.episodes = {{"tt2", {{"1-1", 8.5}, {"1-2", 9}}}, {"tt7", {}}};
  auto s = storeWith(dir, d);
  ASSERT_TRUE(s);
  // Where want equals record, the text must come back untouched, as for broken JSON, an escaped id
  // or an unknown one. Otherwise rating, ratedBy and top go in together ahead of the poster,
  // episodes or id: tt4 gets 9.1, "imdb" and 1. For tt5 the record's own 6.1 stays, without
  // ratedBy, and just top 3 is added. In tt2 episode 2-1 loses its 6, because the store has a map
  // for the series that lacks 2-1.
  struct Case {
    const char* name;
    std::string record;
    std::string want;
  } cases[] = {
      {"the database's rating replaced",
       R"({"title":"Heat","year":1995,"rating":7.9,"poster":"a.jpg","imdb":"tt1","fetched":5})",
       R"({"title":"Heat","year":1995,"rating":8.3,"ratedBy":"imdb","poster":"a.jpg","imdb":"tt1","fetched":5})"},
      {"a rating where there was none, after the genres",
       R"({"title":"X","overview":"o","released":"2001-02-03","genres":["Drama"],"poster":"p.jpg","imdb":"tt1","fetched":5})",
       R"({"title":"X","overview":"o","released":"2001-02-03","genres":["Drama"],"rating":8.3,"ratedBy":"imdb","poster":"p.jpg","imdb":"tt1","fetched":5})"},
      {"nothing between the title and the id",
       R"({"title":"X","imdb":"tt1","fetched":1})",
       R"({"title":"X","rating":8.3,"ratedBy":"imdb","imdb":"tt1","fetched":1})"},
      {"rated and ranked", R"({"title":"Best","rating":8,"imdb":"tt4","fetched":1})",
       R"({"title":"Best","rating":9.1,"ratedBy":"imdb","top":1,"imdb":"tt4","fetched":1})"},
      {"ranked, with the database's own rating kept", R"({"title":"Y","rating":6.1,"imdb":"tt5","fetched":1})",
       R"({"title":"Y","rating":6.1,"top":3,"imdb":"tt5","fetched":1})"},
      {"a series and its episodes, those IMDb lacks left unrated",
       R"({"title":"S","episodes":{"1-1":{"aired":"2000-01-01","rating":7},"1-2":{"aired":"2000-01-08"},"2-1":{"title":"E","rating":6}},"imdb":"tt2","fetched":1})",
       R"({"title":"S","rating":7.7,"ratedBy":"imdb","episodes":{"1-1":{"aired":"2000-01-01","rating":8.5},"1-2":{"aired":"2000-01-08","rating":9},"2-1":{"title":"E"}},"imdb":"tt2","fetched":1})"},
      {"episodes kept when IMDb rates none of them",
       R"({"title":"T","episodes":{"1-1":{"aired":"2000-01-01","rating":7}},"imdb":"tt6","fetched":1})",
       R"({"title":"T","rating":6.4,"ratedBy":"imdb","episodes":{"1-1":{"aired":"2000-01-01","rating":7}},"imdb":"tt6","fetched":1})"},
      {"an empty episode map changes nothing",
       R"({"title":"U","episodes":{"1-1":{"rating":7}},"imdb":"tt7","fetched":1})",
       R"({"title":"U","episodes":{"1-1":{"rating":7}},"imdb":"tt7","fetched":1})"},
      {"escaped texts stay escaped", R"({"title":"A \u003c B \u0026 \"C\"","imdb":"tt1","cast":[{"name":"\u00e9"}],"fetched":1})",
       R"({"title":"A \u003c B \u0026 \"C\"","rating":8.3,"ratedBy":"imdb","imdb":"tt1","cast":[{"name":"\u00e9"}],"fetched":1})"},
      {"brackets and quotes inside texts",
       R"({"title":"} and ] and \" and \\","overview":"{[\\","genres":["a]","b}"],"imdb":"tt1","fetched":1})",
       R"({"title":"} and ] and \" and \\","overview":"{[\\","genres":["a]","b}"],"rating":8.3,"ratedBy":"imdb","imdb":"tt1","fetched":1})"},
      {"white space between members", R"( { "title" : "X" , "year" : 1999 , "imdb" : "tt1" } )",
       R"({"title":"X","year":1999,"rating":8.3,"ratedBy":"imdb","imdb":"tt1"})"},
      {"rating members after the id, in a record of another order",
       R"({"title":"X","imdb":"tt4","cast":[{"name":"N","role":"top"}],"rating":5,"top":8})",
       R"({"title":"X","rating":9.1,"ratedBy":"imdb","top":1,"imdb":"tt4","cast":[{"name":"N","role":"top"}]})"},
      {"episodes after the id", R"({"title":"S","imdb":"tt2","episodes":{"1-1":{"rating":1}}})",
       R"({"title":"S","rating":7.7,"ratedBy":"imdb","imdb":"tt2","episodes":{"1-1":{"rating":8.5}}})"},
      {"white space after the id", R"({"title":"X","imdb":"tt1" , "fetched":1 } )",
       R"({"title":"X","rating":8.3,"ratedBy":"imdb","imdb":"tt1", "fetched":1 })"},
      {"a comma too many", R"({"title":"X","imdb":"tt1",})", R"({"title":"X","imdb":"tt1",})"},
      {"nothing after the id", R"({"title":"X","imdb":"tt1")", R"({"title":"X","imdb":"tt1")"},
      {"something after the object", R"({"title":"X","imdb":"tt1"}x)", R"({"title":"X","imdb":"tt1"}x)"},
      {"a text that never ends", R"({"title":"X,"imdb":"tt1"})", R"({"title":"X,"imdb":"tt1"})"},
      {"an escaped id", R"({"title":"X","imdb":"tt\u0031"})", R"({"title":"X","imdb":"tt\u0031"})"},
      {"a rank left over from elsewhere goes", R"({"title":"Z","top":9,"imdb":"tt9","fetched":1})",
       R"({"title":"Z","imdb":"tt9","fetched":1})"},
      {"an id IMDb does not know", R"({"title":"Q","rating":5,"imdb":"tt9","fetched":1})",
       R"({"title":"Q","rating":5,"imdb":"tt9","fetched":1})"},
      {"no id", R"({"title":"Q","rating":5,"fetched":1})", R"({"title":"Q","rating":5,"fetched":1})"},
      {"an empty id", R"({"title":"Q","imdb":"","fetched":1})", R"({"title":"Q","imdb":"","fetched":1})"},
      {"an id that is not a text", R"({"title":"Q","imdb":5,"fetched":1})", R"({"title":"Q","imdb":5,"fetched":1})"},
      {"not JSON", R"({"title":"Q","imdb":"tt1")", R"({"title":"Q","imdb":"tt1")"},
      {"not an object", R"(["imdb","tt1"])", R"(["imdb","tt1"])"},
  };
  // The case names serve as keys, so they must differ; two cases with one name would overwrite
  // each other here.
  std::map<std::string, std::string> records;
  for (const auto& c : cases) records[c.name] = c.record;
  // One call takes all the records, so this also shows that a malformed one does not stop its
  // neighbours from being rated.
  s->rate(records);
  for (const auto& c : cases) EXPECT_EQ(records[c.name], c.want) << c.name;
}

// No imdb.json exists here, so the store opens empty. The record's "top":2 must survive, whereas a
// store that holds ratings removes a rank for an id it does not list, as in the tt9 case above.
TEST(Rate, AStoreWithoutRatingsLeavesTheRecordsAlone) {
  TempDir dir;
  auto s = Store::Open(dir / "imdb.json", {.base = "http://127.0.0.1:1"});
  std::map<std::string, std::string> records = {{"movie:x:1", R"({"title":"X","top":2,"imdb":"tt1","fetched":1})"}};
  // Copied first because rate changes the map it is given.
  auto before = records;
  s->rate(records);
  EXPECT_EQ(records, before);
}

}  // namespace
}  // namespace vimbrel::imdb
