// The record's JSON: an outside format (meta.json, the library answer, friends' servers).
#include <gtest/gtest.h>

#include "meta/key.h"
#include "meta/record.h"

namespace vimbrel::meta {
namespace {

// Pins the exact JSON text of a record by comparing json::encode with literal strings, so member
// order, escaping and the choice of what is left out all count. Decoding is checked by encoding
// the result again, then with nulls and wrong types. The last two tests cover the picture names a
// record holds and the lookup key made from a media::Info.
TEST(MetaJSON, MembersInOrderEmptyOnesLeftOut) {
  Meta m;
  m.title = "Heat";
  m.overview = "A <heist> & more";
  m.year = 1995;
  m.released = "1995-12-15";
  m.genres = {"Crime"};
  m.rating = 7.9;
  m.ratedBy = "imdb";
  m.top = 12;
  m.poster = "0123456789abcdef.jpg";
  m.backdrop = "b";
  m.card = "c";
  m.logo = "l.png";
  // The values are positional: title, overview, air date, rating. The empty overview shows that
  // empty members are dropped inside nested objects too.
  m.episodes["1-2"] = {"Pilot", "", "2005-03-24", 8};
  m.v = 7;
  m.source = "tmdb";
  m.imdb = "tt0113277";
  m.he = {"היט", "", 1700000000};
  m.trailer = "k2";
  m.collection = "C";
  m.directors = {"D"};
  m.cast = {{"A", "", ""}, {"B", "Role", "p.jpg"}};
  m.tmdbTried = true;
  m.pinned = 949;
  m.cert = "R";
  m.age = 17;
  m.certAt = 5;
  m.tmdb = 949;
  m.tries = 1;
  m.fetched = 1700000000;
  EXPECT_EQ(*json::encode(m),
            R"({"title":"Heat","overview":"A \u003cheist\u003e \u0026 more","year":1995,"released":"1995-12-15",)"
            R"("genres":["Crime"],"rating":7.9,"ratedBy":"imdb","top":12,"poster":"0123456789abcdef.jpg",)"
            R"("backdrop":"b","card":"c","logo":"l.png","episodes":{"1-2":{"title":"Pilot","aired":"2005-03-24",)"
            R"("rating":8}},"v":7,"source":"tmdb","imdb":"tt0113277","he":{"title":"היט","tried":1700000000},)"
            R"("trailer":"k2","collection":"C","directors":["D"],"cast":[{"name":"A"},{"name":"B","role":"Role",)"
            R"("photo":"p.jpg"}],"tmdbTried":true,"pinned":949,"cert":"R","age":17,"certAt":5,"tmdb":949,)"
            R"("tries":1,"fetched":1700000000})");

  Meta back;
  ASSERT_TRUE(json::decode(*json::encode(m), back));
  // Comparing the two texts covers the whole record at once: a member that decode skipped would be
  // missing from the second text.
  EXPECT_EQ(*json::encode(back), *json::encode(m));
}

TEST(MetaJSON, TitleAndFetchedAreAlwaysWritten) {
  EXPECT_EQ(*json::encode(Meta{}), R"({"title":"","fetched":0})");
  Meta missing;
  missing.missing = true;
  missing.v = 7;
  missing.tmdbTried = true;
  missing.fetched = 9;
  EXPECT_EQ(*json::encode(missing), R"({"title":"","missing":true,"v":7,"tmdbTried":true,"fetched":9})");
  EXPECT_EQ(*json::encode(Person{}), R"({"name":""})");
  EXPECT_EQ(*json::encode(Episode{}), "{}");
}

TEST(MetaJSON, NullsReadAsEmptyWrongTypesFail) {
  Meta m;
  ASSERT_TRUE(json::decode(R"({"title":null,"genres":null,"he":null,"cast":[{"name":"a","photo":null}],"year":null})", m));
  EXPECT_EQ(m.title, "");
  ASSERT_EQ(m.cast.size(), 1u);
  // 1995.5 is a number but not a whole one, and 1e300 is far beyond a 64-bit integer, so both must
  // fail rather than be rounded or cut.
  const char* bad[] = {R"({"year":"1995"})", R"({"year":1995.5})", R"({"genres":"Crime"})", R"({"episodes":[]})",
                       R"({"cast":[1]})", R"({"fetched":1e300})"};
  for (const char* text : bad) {
    Meta x;
    EXPECT_FALSE(json::decode(text, x)) << text;
  }
}

TEST(MetaJSON, ArtNamesOfARecord) {
  Meta m;
  m.poster = "p.jpg";
  m.logo = "l.png";
  m.cast = {{"a", "", "a.jpg"}, {"b", "", ""}};
  // The order is poster, logo, then cast. The unset backdrop and card, and the cast member without
  // a photo, add no empty names.
  EXPECT_EQ(artNames(m), (std::vector<std::string>{"p.jpg", "l.png", "a.jpg"}));
}

TEST(Key, TitleKeys) {
  // With a show set, the key is the lower-cased show alone, so "Pilot" and 2005 do not appear.
  // Without one it is title and year, and an unknown year stays in the key as 0.
  struct Case {
    std::string show, title;
    int year;
    std::string key;
  } cases[] = {
      {"The Office", "Pilot", 2005, "show:the office"},
      {"", "Heat", 1995, "movie:heat:1995"},
      {"", "Primer", 0, "movie:primer:0"},
      {"", "AMÉLIE", 2001, "movie:amélie:2001"},  // Unicode lower case
  };
  for (const Case& c : cases) {
    media::Info i;
    i.Show = c.show;
    i.Title = c.title;
    i.Year = c.year;
    EXPECT_EQ(Key(i), c.key);
  }
}

}  // namespace
}  // namespace vimbrel::meta
