// Discovery through the server's own route table: the search and title answers, their
// refusals, the per-device limit, the caches and their bounds, age limits, and the
// pictures with their download, gate and clean-up.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <thread>

#include "support/log_capture.h"
#include "wishes_testing.h"

namespace vimbrel::server {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::fileText;
using testing::found;
using testing::jpeg;
using testing::writeFile;

// The tests script an imitation film database through searches, certs, pictures and addDetail,
// then start the server and send it requests. Each question that reaches the database is noted in
// asked, and count tells how many there were, which is how a cached answer is told from a fresh
// one. Time moves only by advance, so cache ages can be checked to the millisecond. Heat is in the
// library from the beginning, for the tests of titles the household already has.
class Discover : public testing::Discovery {
 protected:
  void SetUp() override {
    Discovery::SetUp();
    addFilm("Heat", 1995);
    // Ties the library's Heat to database id 949, so it can be recognised by that id even where a
    // result carries another title.
    idents["movie:heat:1995"] = {"Heat", 1995, 949, "tt0113277"};
  }
};

// A refusal is plain text, so parsing it throws and the test fails; only successful answers belong
// here.
boost::json::array results(const testing::Recorder& rec) {
  return boost::json::parse(rec.body()).at("results").as_array();
}

TEST_F(Discover, SearchAnswersWishOutRecordsWithPictureNames) {
  // The second result has no picture but an original title, so the expected body shows that empty
  // fields are left out rather than sent as empty strings.
  searches["Blade Runner"] = {found("movie", 78, "Blade Runner", 1982, "/abcd.jpg"),
                              found("tv", 5, "Dark", 2017, "", "Dark Original")};
  searches["Blade Runner"][0].backdrop = "/wide.jpg";
  start();
  auto rec = call("GET", "/api/discover?q=Blade%20Runner");
  ASSERT_EQ(rec.status(), 200) << rec.body();
  EXPECT_EQ(rec.sentHeader("Cache-Control"), "no-store");
  EXPECT_EQ(rec.sentHeader("Content-Type"), "application/json");
  // The expected names come from the same function the server's names must agree with; size and
  // path both count, as the w1280 comparison below shows.
  const std::string poster = wishArtFile("w342", "/abcd.jpg"), backdrop = wishArtFile("w1280", "/wide.jpg");
  EXPECT_EQ(rec.body(), R"({"results":[{"kind":"movie","id":78,"title":"Blade Runner","year":1982,)"
                        R"("overview":"About Blade Runner","poster":")" + poster + R"(","backdrop":")" + backdrop +
                            R"("},{"kind":"tv","id":5,"title":"Dark","orig":"Dark Original","year":2017,)"
                            R"("overview":"About Dark"}]})"
                            "\n");
  EXPECT_TRUE(wishArtName(poster));
  EXPECT_NE(poster, wishArtFile("w1280", "/abcd.jpg"));
  EXPECT_EQ(count("search Blade Runner|"), 1);

  // A wished title says so.
  addDetail("movie", 78, "Blade Runner", 1982, "R", 17).poster = "/abcd.jpg";
  // The wish is made after the search was answered once, so the repeated search has to show it
  // although its results may come from the cache.
  auto wished = call("POST", "/api/wishlist", R"({"kind":"movie","id":78})");
  ASSERT_EQ(wished.status(), 200);
  EXPECT_EQ(boost::json::parse(wished.body()).at("poster").as_string(), poster) << "one file for both";
  EXPECT_TRUE(results(call("GET", "/api/discover?q=Blade%20Runner"))[0].as_object().at("wished").as_bool());
  EXPECT_FALSE(results(call("GET", "/api/discover?q=Blade%20Runner"))[1].as_object().contains("wished"));
}

// A query must have 2 to 100 characters once outer blanks are gone: the padded single letter is
// refused, 100 letters pass and 101 do not.
TEST_F(Discover, SearchRefusalsWithTheirSentences) {
  start();
  struct Case {
    std::string q;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"a", 400, "bad search\n"},
      {"%20%20a%20%20", 400, "bad search\n"},
      {std::string(101, 'x'), 400, "bad search\n"},
      {std::string(10000, 'x'), 400, "bad search\n"},
      {std::string(100, 'x'), 200, ""},
      {"%D7%90%D7%91", 200, ""},  // two Hebrew letters: two code points, four bytes
  };
  for (const Case& c : cases) {
    auto rec = call("GET", "/api/discover?q=" + c.q);
    EXPECT_EQ(rec.status(), c.status) << c.q.substr(0, 20);
    if (c.status != 200) {
      EXPECT_EQ(rec.body(), c.body);
      EXPECT_EQ(rec.sentHeader("Content-Type"), "text/plain; charset=utf-8");
    }
  }
  {
    // mu guards the scripted answers, which the running server may read from its own threads;
    // changes made after start take it.
    std::lock_guard lock(mu);
    failing = true;
  }
  // A query not asked before, so no cached answer can hide the failure of the database.
  auto rec = call("GET", "/api/discover?q=anything");
  EXPECT_EQ(rec.status(), 502);
  EXPECT_EQ(rec.body(), "TMDB could not be reached.\n");
}

// The refusals have the same body as an unknown path, so an answer does not give away that the
// feature exists but is switched off.
TEST_F(Discover, EveryRouteIsNotFoundWhileDiscoveryIsOffOrForAGuest) {
  const std::string paths[][2] = {{"GET", "/api/discover?q=heat"},
                                  {"GET", "/api/discover/movie/5"},
                                  {"GET", "/api/wishlist"},
                                  {"POST", "/api/wishlist"},
                                  {"GET", "/api/art/w0123456789abcdef.jpg"}};
  auto allRefused = [&](const char* why) {
    for (const auto& [method, path] : paths) {
      auto rec = call(method, path, R"({"kind":"movie","id":5})");
      EXPECT_EQ(rec.status(), 404) << why << " " << path;
      EXPECT_EQ(rec.body(), "404 page not found\n") << why << " " << path;
    }
  };
  // cfg and builtInKey are only taken up by a start, so each change is followed by one.
  cfg.NoLookup = true;
  start();
  allRefused("lookups off");
  cfg.NoLookup = false;
  builtInKey = false;
  start();
  allRefused("no key");
  // Refusing is not enough: neither switched-off server may have sent a single question to the
  // database.
  EXPECT_TRUE(asked.empty());

  // An owner's key alone turns it on; a guest never has it.
  cfg.TMDBKey = "owners";
  start();
  EXPECT_EQ(call("GET", "/api/discover?q=heat").status(), 200);
  for (const auto& [method, path] : paths) {
    auto rec = asGuest(method, path, R"({"kind":"movie","id":5})");
    EXPECT_EQ(rec.status(), 404) << path;
    EXPECT_EQ(rec.body(), "404 page not found\n");
  }
  for (const auto& [method, path] : {std::pair{"DELETE", "/api/wishlist/movie/5"}, {"POST", "/api/wishlist/seen"}}) {
    EXPECT_EQ(asGuest(method, path).status(), 404) << path;
  }
}

TEST_F(Discover, AViewerWithoutAProfileIsAskedToChooseOne) {
  start();
  profile("Mum", "", "127.0.0.4:1");
  for (const auto& [method, path] : {std::pair{"GET", "/api/discover?q=heat"}, {"GET", "/api/discover/movie/5"},
                                     {"GET", "/api/wishlist"}, {"POST", "/api/wishlist"},
                                     {"DELETE", "/api/wishlist/movie/5"}, {"POST", "/api/wishlist/seen"}}) {
    auto rec = call(method, path, R"({"kind":"movie","id":5})", "127.0.0.9:1");
    EXPECT_EQ(rec.status(), 401) << path;
    EXPECT_EQ(rec.body(), "choose a profile\n") << path;
  }
}

// The first query becomes "Heat Wave", the tab counting as a blank. The second differs only in
// case and is served from the cache, the third asks again for its language, and the fourth shares
// that entry because he and HE are the same.
TEST_F(Discover, BlanksAreCollapsedAndLetterCaseSharesOneCacheEntry) {
  start();
  EXPECT_EQ(call("GET", "/api/discover?q=%20%20Heat%20%20%09Wave%20").status(), 200);
  EXPECT_EQ(call("GET", "/api/discover?q=HEAT%20wave").status(), 200);
  EXPECT_EQ(call("GET", "/api/discover?q=heat%20wave&lang=he").status(), 200);
  EXPECT_EQ(call("GET", "/api/discover?q=heat%20wave&lang=HE").status(), 200);
  std::lock_guard lock(mu);
  // The database gets the query in the letter case of whoever asked first; only the cache key
  // ignores case.
  EXPECT_EQ(asked, (std::vector<std::string>{"search Heat Wave|", "search heat wave|he"}));
}

// The limit counts questions to the database, not requests: 29 searches and one title make 30,
// while the repeated title is cached and costs nothing.
TEST_F(Discover, TheThirtyFirstQuestionOfADeviceInAMinuteWaits) {
  addDetail("movie", 5, "Five", 2000, "PG", 7);
  start();
  for (int i = 0; i < 29; ++i) {
    ASSERT_EQ(call("GET", "/api/discover?q=query" + std::to_string(i)).status(), 200) << i;
  }
  ASSERT_EQ(call("GET", "/api/discover/movie/5").status(), 200);  // the 30th question
  EXPECT_EQ(call("GET", "/api/discover/movie/5").status(), 200) << "cached: not a question";

  auto refused = call("GET", "/api/discover?q=one%20more");
  EXPECT_EQ(refused.status(), 429);
  EXPECT_EQ(refused.body(), "Too many searches in a minute. Wait a little.\n");
  EXPECT_EQ(refused.sentHeader("Retry-After"), "30");
  // Titles and searches share one count, yet a refused title has its own text and carries no
  // Retry-After.
  auto title = call("GET", "/api/discover/movie/6");
  EXPECT_EQ(title.status(), 429);
  EXPECT_EQ(title.body(), "Too Many Requests\n");
  EXPECT_EQ(title.sentHeader("Retry-After"), "");
  // Cached answers are still served, and another device has its own count.
  EXPECT_EQ(call("GET", "/api/discover?q=QUERY3").status(), 200);
  EXPECT_EQ(call("GET", "/api/discover?q=one%20more", "", "127.0.0.7:1").status(), 200);
  // 29 searches from the first device and one from the other; the refused ones never reached the
  // database.
  EXPECT_EQ(count("search"), 30);

  advance(60s);
  EXPECT_EQ(call("GET", "/api/discover?q=yet%20another").status(), 200);
}

// Searches last 10 minutes, titles an hour and certifications a day, each checked one millisecond
// before its end and at the end, or only at the end for the certification. The kids profile is
// needed because a search without a limit asks for no certifications.
TEST_F(Discover, CachedAnswersLastTenMinutesAnHourAndADay) {
  addDetail("movie", 5, "Five", 2000, "PG", 7);
  searches["five"] = {found("movie", 5, "Five", 2000)};
  start();
  const testing::Discovery::Viewer kid = profile("Kid", "kids", "127.0.0.2:1");
  auto search = [&] { return as(kid, "GET", "/api/discover?q=five"); };
  auto detail = [&] { return as(kid, "GET", "/api/discover/movie/5"); };
  ASSERT_EQ(results(search()).size(), 1u);
  EXPECT_EQ(count("cert"), 1);
  EXPECT_EQ(detail().status(), 200);
  EXPECT_EQ(count("detail"), 1);

  advance(10min - 1ms);
  search();
  detail();
  EXPECT_EQ(count("search"), 1);
  // Exactly 10 minutes after the first search: an entry as old as its limit counts as expired.
  advance(1ms);
  search();
  EXPECT_EQ(count("search"), 2);
  EXPECT_EQ(count("cert"), 1) << "the detail noted the certification";
  // Brings the clock to one hour less a millisecond since the title was first asked, so it must
  // still be cached.
  advance(50min - 1ms);
  detail();
  EXPECT_EQ(count("detail"), 1);
  advance(1ms);
  detail();
  EXPECT_EQ(count("detail"), 2);

  // A day after the detail noted it, the certification is asked again.
  advance(24h);
  search();
  EXPECT_EQ(count("cert"), 2);
}

TEST_F(Discover, AFailedCertificationIsRememberedForAMinute) {
  searches["five"] = {found("movie", 5, "Five", 2000)};
  start();
  const testing::Discovery::Viewer kid = profile("Kid", "kids", "127.0.0.2:1");
  // The database knows no certification of it: the question fails.
  EXPECT_TRUE(results(as(kid, "GET", "/api/discover?q=five")).empty());
  {
    std::lock_guard lock(mu);
    // From here on the database could answer, so a result still missing at 59 seconds can only be
    // due to the remembered failure.
    certs["movie:5"] = {"PG", 7};
  }
  advance(59s);
  EXPECT_TRUE(results(as(kid, "GET", "/api/discover?q=five")).empty());
  EXPECT_EQ(count("cert"), 1);
  // At 60 seconds the failure is forgotten and the film appears. The search itself is still
  // cached, so only the certification is asked again.
  advance(1s);
  EXPECT_EQ(results(as(kid, "GET", "/api/discover?q=five")).size(), 1u);
  EXPECT_EQ(count("cert"), 2);
}

// Fills the tables directly, since the request limit would make thousands of searches impractical.
// Full tables are treated differently: searches give way one at a time, while titles and
// certifications are emptied as a whole.
TEST_F(Discover, TheCachesStayWithinTheirBounds) {
  start();
  WishStore& ws = s->wishList().store();
  const auto young = t0 + std::chrono::milliseconds(elapsedMs.load()) - 1min;
  // 11 minutes old, past the 10 minutes a search lasts; young is 1 minute old and still valid.
  const auto old = young - 10min;
  {
    // Held only in this block, because the request that follows needs the same mutex and would
    // otherwise wait for it forever.
    MutexLock lock(ws.mu);
    for (int i = 0; i < 100; ++i) ws.found[strf("a%03d", i)] = FoundCache{old, {}};
    for (int i = 0; i < 200; ++i) ws.found[strf("b%03d", i)] = FoundCache{young, {}};
    for (int i = 0; i < 300; ++i) ws.details[strf("movie:%d:", i + 1000)] = DetailCache{young, {}};
    for (int i = 0; i < 5000; ++i) ws.certs[strf("movie:%d", i + 1000)] = CertCache{young, "PG", 7, false};
  }
  EXPECT_EQ(call("GET", "/api/discover?q=new").status(), 200);
  {
    MutexLock lock(ws.mu);
    // Of the 300 entries the 100 expired ones are dropped, which leaves 200 and the new search.
    EXPECT_EQ(ws.found.size(), 201u) << "the old entries went, the young ones stayed";
    EXPECT_FALSE(ws.found.contains("a000"));
    EXPECT_TRUE(ws.found.contains("b000"));
    for (int i = 0; i < 100; ++i) ws.found[strf("c%03d", i)] = FoundCache{young, {}};
  }
  EXPECT_EQ(call("GET", "/api/discover?q=newer").status(), 200);
  {
    MutexLock lock(ws.mu);
    // The table held 301 valid entries, so some had to be dropped although none had expired,
    // leaving room for the new one within 300.
    EXPECT_EQ(ws.found.size(), 300u) << "young entries give way while the table is full";
    // The key is the language, here none, then a bar, then the query in lower case.
    EXPECT_TRUE(ws.found.contains("|newer"));
  }

  addDetail("movie", 5, "Five", 2000, "PG", 7);
  EXPECT_EQ(call("GET", "/api/discover/movie/5").status(), 200);
  MutexLock lock(ws.mu);
  // 300 titles and 5000 certifications were still young, so nothing could be dropped for age; both
  // tables were cleared and hold just the film asked last.
  EXPECT_EQ(ws.details.size(), 1u);
  EXPECT_EQ(ws.certs.size(), 1u);
}

TEST_F(Discover, ThePictureNamesAreCutBackToTheWishesAt6000) {
  addDetail("movie", 5, "Five", 2000, "PG", 7);
  start();
  ASSERT_EQ(call("POST", "/api/wishlist", R"({"kind":"movie","id":5})").status(), 200);
  WishStore& ws = s->wishList().store();
  // noteArt is called with ws.mu already held, here as in the loop below, so no request may be
  // sent until the end of the test.
  MutexLock lock(ws.mu);
  // Stops by the size of the table and not by a count, because the wish has already entered its
  // own names.
  for (int i = 0; ws.art.size() < maxArt; ++i) ws.noteArt("w342", strf("/many%d.jpg", i), "movie", 9);
  const std::string name = ws.noteArt("w780", "/one-more.jpg", "movie", 9);
  // The new name plus the wish's poster and backdrop. Losing those two would leave a wished title
  // without its pictures.
  EXPECT_EQ(ws.art.size(), 3u);
  EXPECT_TRUE(ws.art.contains(name));
  EXPECT_TRUE(ws.art.contains(wishArtFile("w342", "/p5x.jpg")));
  EXPECT_TRUE(ws.art.contains(wishArtFile("w1280", "/b5x.jpg")));
  EXPECT_EQ(ws.noteArt("w500", "/one-more.jpg", "movie", 9), "") << "not a size of the image server";
  EXPECT_EQ(ws.noteArt("w342", "", "movie", 9), "");
}

// Kids see PG at age 7 but not TV-14 at 14; teens see both but not R at 17. An empty certification
// and one that cannot be fetched, as for the fifth film, hide a title from limited viewers, while
// an unlimited one sees everything.
TEST_F(Discover, ALimitedSearchShowsOnlyResultsCertifiedWithinItsLimit) {
  searches["mix"] = {found("movie", 1, "Family", 2000), found("movie", 2, "Adult", 2000),
                     found("movie", 3, "Unrated", 2000), found("tv", 4, "Teen Show", 2000),
                     found("movie", 5, "Failing", 2000)};
  certs["movie:1"] = {"PG", 7};
  certs["movie:2"] = {"R", 17};
  certs["movie:3"] = {"", 0};
  certs["tv:4"] = {"TV-14", 14};
  start();
  const auto mum = profile("Mum", "", "127.0.0.4:1");
  ownerToken = mum.token;
  const auto kid = profile("Kid", "kids", "127.0.0.2:1");
  const auto teen = profile("Teen", "teens", "127.0.0.3:1");
  auto titles = [&](const testing::Discovery::Viewer& v) {
    std::vector<std::string> out;
    for (const auto& r : results(as(v, "GET", "/api/discover?q=mix"))) {
      out.emplace_back(r.as_object().at("title").as_string());
    }
    return out;
  };
  EXPECT_EQ(titles(kid), (std::vector<std::string>{"Family"}));
  EXPECT_EQ(titles(teen), (std::vector<std::string>{"Family", "Teen Show"}));
  EXPECT_EQ(titles(mum), (std::vector<std::string>{"Family", "Adult", "Unrated", "Teen Show", "Failing"}));
}

// The callback holds each question until four are inside at once. A server asking one by one would
// never set full, and one asking more could push most above 4, so the two checks fix the number
// from both sides.
TEST_F(Discover, CertificationsAreAskedFourAtATime) {
  for (int i = 1; i <= 10; ++i) searches["many"].push_back(found("movie", i, strf("Title %d", i), 2000));
  for (int i = 1; i <= 10; ++i) certs[strf("movie:%d", i)] = {"PG", 7};
  std::mutex m;
  std::condition_variable cv;
  int inside = 0, most = 0;
  bool full = false;
  onCert = [&](const std::string&, std::int64_t) {
    std::unique_lock lock(m);
    most = std::max(most, ++inside);
    if (inside == 4) full = true;
    // full stays true once set, so the remaining questions pass without waiting. The 10-second
    // limit turns too little parallel work into a failed check instead of a hang.
    cv.notify_all();
    // The first four wait until all four are asking at once.
    cv.wait_for(lock, 10s, [&] { return full; });
    --inside;
  };
  start();
  const auto kid = profile("Kid", "kids", "127.0.0.2:1");
  EXPECT_EQ(results(as(kid, "GET", "/api/discover?q=many")).size(), 10u);
  EXPECT_TRUE(full);
  EXPECT_EQ(most, 4);
}

// The first two results are the library's Heat, one recognised by its id 949 despite another
// title, the other by title and year despite another id. Of the 25 left, 12 are shown, starting
// with 101.
TEST_F(Discover, LibraryTitlesAreSkippedAndAtMost18CheckedAnd12Shown) {
  searches["the"] = {found("movie", 949, "A Title Of Its Own", 1995), found("movie", 7, "Heat", 1995)};
  for (int i = 1; i <= 25; ++i) searches["the"].push_back(found("movie", 100 + i, strf("Other %d", i), 2000));
  for (int i = 1; i <= 25; ++i) certs[strf("movie:%d", 100 + i)] = {"PG", 7};
  start();
  auto all = results(call("GET", "/api/discover?q=the"));
  ASSERT_EQ(all.size(), 12u);
  EXPECT_EQ(all[0].as_object().at("id").as_int64(), 101);

  const auto kid = profile("Kid", "kids", "127.0.0.2:1");
  EXPECT_EQ(results(as(kid, "GET", "/api/discover?q=the")).size(), 12u);
  // All 25 would pass the kids limit, so only the bound keeps the count at 18; it caps the
  // questions one search can cause.
  EXPECT_EQ(count("cert"), 18);
}

// The body is compared whole, so the order of the fields and the closing newline count too.
// inLibrary is present but empty for a title the household lacks.
TEST_F(Discover, TitleAnswerWithItsDetailsAndLibraryKey) {
  auto& d = addDetail("movie", 5, "Hebrew Five", 2000, "PG", 7);
  d.titleEn = "Five";
  d.imdb = "tt5";
  addDetail("movie", 949, "Heat", 1995, "R", 17);
  start();
  auto rec = call("GET", "/api/discover/movie/5?lang=he");
  ASSERT_EQ(rec.status(), 200) << rec.body();
  EXPECT_EQ(rec.body(), R"({"title":{"kind":"movie","id":5,"title":"Hebrew Five","year":2000,)"
                        R"("overview":"About Hebrew Five","genres":["Drama"],"cert":"PG","poster":")" +
                            wishArtFile("w342", "/p5x.jpg") + R"(","backdrop":")" + wishArtFile("w1280", "/b5x.jpg") +
                            R"(","trailer":"tr5"},"inLibrary":""})"
                            "\n");
  EXPECT_EQ(count("detail movie:5:he"), 1);
  call("GET", "/api/discover/movie/5");
  // Both languages match this shorter text, so the total is 2: one question in Hebrew and one
  // without a language.
  EXPECT_EQ(count("detail movie:5:"), 2) << "each language is its own entry";
  // A title in the library is answered with the library's key for it, reached here through the id
  // given to Heat in SetUp.
  EXPECT_EQ(boost::json::parse(call("GET", "/api/discover/movie/949").body()).at("inLibrary").as_string(),
            "movie:heat:1995");
}

TEST_F(Discover, TitleRefusals) {
  addDetail("movie", 5, "Adult", 2000, "R", 17);
  addDetail("movie", 6, "Unrated", 2000, "", 0);
  start();
  // Ids run from 1 to 999999999 in plain digits. A sign, an exponent or a number too long for an
  // integer is refused, and the kind has to be lower case.
  for (const char* path : {"movie/0", "movie/1000000000", "movie/-1", "movie/1e3", "movie/+5", "movie/abc",
                           "person/5", "MOVIE/5", "movie/99999999999999999999"}) {
    auto rec = call("GET", std::string("/api/discover/") + path);
    EXPECT_EQ(rec.status(), 400) << path;
    EXPECT_EQ(rec.body(), "bad title\n") << path;
  }
  // The highest valid id passes the check and fails only at the database, which does not know it;
  // hence 502 and not 400.
  EXPECT_EQ(call("GET", "/api/discover/tv/999999999").body(), "Bad Gateway\n");
  EXPECT_EQ(call("GET", "/api/discover/tv/999999999").status(), 502);
  const auto kid = profile("Kid", "kids", "127.0.0.2:1");
  // A title above the limit and one without certification get the same answer, so a limited viewer
  // cannot tell that the title was withheld.
  for (const char* path : {"movie/5", "movie/6"}) {
    auto rec = as(kid, "GET", std::string("/api/discover/") + path);
    EXPECT_EQ(rec.status(), 404) << path;
    EXPECT_EQ(rec.body(), "Not Found\n") << path;
  }
}

// ---- pictures --------------------------------------------------------------------------

class Pictures : public Discover {
 protected:
  std::string poster, png;
  // Two films with one poster each, the first within the kids limit and the second above it. Their
  // names are worked out here, but the server does not know them until a search has shown them.
  void SetUp() override {
    Discover::SetUp();
    searches["pics"] = {found("movie", 1, "One", 2000, "/one1.jpg"), found("movie", 2, "Two", 2000, "/two2.png")};
    pictures["/one1.jpg"] = jpeg();
    pictures["/two2.png"] = testing::png();
    certs["movie:1"] = {"PG", 7};
    certs["movie:2"] = {"R", 17};
    poster = wishArtFile("w342", "/one1.jpg");
    png = wishArtFile("w342", "/two2.png");
    start();
  }
  // Where a fetched picture is kept, so that tests can look for it on the disk or put one there.
  std::string file(const std::string& name) { return data / ("wishart/" + name); }
};

TEST_F(Pictures, APictureIsFetchedOnceKeptAndServed) {
  // The name is well formed, but the server downloads only pictures it has named itself, and no
  // search has been made yet.
  EXPECT_EQ(call("GET", "/api/art/" + poster).status(), 404) << "not named since the start";
  ASSERT_EQ(results(call("GET", "/api/discover?q=pics")).size(), 2u);
  auto rec = call("GET", "/api/art/" + poster);
  ASSERT_EQ(rec.status(), 200) << rec.body();
  EXPECT_EQ(rec.body(), jpeg());
  EXPECT_EQ(rec.sentHeader("Content-Type"), "image/jpeg");
  EXPECT_EQ(rec.sentHeader("Cache-Control"), "max-age=604800");
  EXPECT_EQ(call("GET", "/api/art/" + png).sentHeader("Content-Type"), "image/png");
  EXPECT_EQ(call("GET", "/api/art/" + poster).status(), 200);
  // Three picture requests after the search but two downloads: the second request for the poster
  // was answered from the kept file.
  EXPECT_EQ(count("picture"), 2);
  struct stat st {};
  ASSERT_EQ(::stat(file(poster).c_str(), &st), 0);
  // File and folder are open only to the account the server runs as.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((data / "wishart").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Ranges work as for any file.
  auto part = call("GET", "/api/art/" + poster, "", testing::kOwner, {{"Range", "bytes=0-3"}});
  EXPECT_EQ(part.status(), 206);
  EXPECT_EQ(part.body(), jpeg().substr(0, 4));
}

// All cases use the same name. That works because a refused download leaves no file, so the next
// request has to download again.
TEST_F(Pictures, WhatIsNotAWholePictureIsNeverKept) {
  call("GET", "/api/discover?q=pics");
  // Checking the first bytes is not enough, since the cut pictures begin correctly. A picture that
  // reaches the reading limit is refused as well, because its end may be missing.
  const std::pair<std::string, std::string> bad[] = {
      {"an HTML page", "<html>not a picture</html>"},
      {"a JPEG cut short", jpeg().substr(0, 6)},
      {"a PNG cut short", testing::png().substr(0, 12)},
      {"a JPEG of the size where reading stops", jpeg(std::string(8 * 1024 * 1024, 'x'))},
      {"nothing", ""},
  };
  for (const auto& [what, bytes] : bad) {
    {
      std::lock_guard lock(mu);
      pictures["/one1.jpg"] = bytes;
    }
    auto rec = call("GET", "/api/art/" + poster);
    EXPECT_EQ(rec.status(), 502) << what;
    EXPECT_EQ(rec.body(), "picture unavailable\n") << what;
    EXPECT_FALSE(fs::exists(file(poster))) << what;
  }
  {
    std::lock_guard lock(mu);
    failing = true;
  }
  EXPECT_EQ(call("GET", "/api/art/" + png).status(), 502);
}

TEST_F(Pictures, ALimitedViewerSeesAPictureOnlyWithACertificationWithinItsLimit) {
  const auto mum = profile("Mum", "", "127.0.0.4:1");
  ownerToken = mum.token;
  const auto kid = profile("Kid", "kids", "127.0.0.2:1");
  // An unlimited viewer's search makes the names known without asking for certifications, which
  // sets up the next check: a known picture whose rating is not.
  as(mum, "GET", "/api/discover?q=pics");  // names both, asks no certification
  EXPECT_EQ(as(kid, "GET", "/api/art/" + poster).status(), 404) << "no certification at hand";
  as(kid, "GET", "/api/discover?q=pics");
  EXPECT_EQ(as(kid, "GET", "/api/art/" + poster).status(), 200);
  auto refused = as(kid, "GET", "/api/art/" + png);
  EXPECT_EQ(refused.status(), 404);
  EXPECT_EQ(refused.body(), "404 page not found\n");
  EXPECT_EQ(as(mum, "GET", "/api/art/" + png).status(), 200);
  advance(24h);
  // The file was served to this viewer before and is on the disk, yet the limit is checked on each
  // request and not just at the download.
  EXPECT_EQ(as(kid, "GET", "/api/art/" + poster).status(), 404) << "the certification is a day old";
}

// The first download is held until the other picture has been served. If downloads waited for one
// another, the other could only finish after the 10-second wait ran out.
TEST_F(Pictures, OneSlowPictureHoldsUpNoOtherAndTheSameOneIsFetchedOnce) {
  call("GET", "/api/discover?q=pics");
  std::mutex m;
  std::condition_variable cv;
  bool otherDone = false;
  int oneAsked = 0;
  // Waiting on cv releases m, so the second picture can pass through this same function while the
  // first is held.
  picture = [&](const std::string&, const std::string& path) -> Result<std::string> {
    std::unique_lock lock(m);
    if (path == "/one1.jpg") {
      ++oneAsked;
      cv.notify_all();
      // Held until the other picture was served.
      cv.wait_for(lock, 10s, [&] { return otherDone; });
      return jpeg();
    }
    return testing::png();
  };
  testing::Recorder first, second;
  std::thread a([&] { first = call("GET", "/api/art/" + poster); });
  {
    std::unique_lock lock(m);
    // Makes sure the first download is really under way; otherwise the other picture might simply
    // be served before it.
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return oneAsked == 1; }));
  }
  // Whether this request arrives during the held download or after it, it must not start a second
  // one; oneAsked is checked for that at the end.
  std::thread b([&] { second = call("GET", "/api/art/" + poster); });
  // Asked while the first download is held.
  auto other = call("GET", "/api/art/" + png);
  EXPECT_EQ(other.status(), 200);
  {
    std::lock_guard lock(m);
    otherDone = true;
  }
  cv.notify_all();
  a.join();
  b.join();
  EXPECT_EQ(first.status(), 200);
  EXPECT_EQ(second.status(), 200);
  EXPECT_EQ(oneAsked, 1);
  WishStore& ws = s->wishList().store();
  // fetching has its own mutex, apart from ws.mu. An entry left behind would mean a finished
  // download still counts as running.
  MutexLock lock(ws.fetchMu);
  EXPECT_TRUE(ws.fetching.empty());
}

TEST_F(Pictures, TheCleanUpKeepsWhatAWishUsesAndWhatIsNew) {
  addDetail("movie", 5, "Five", 2000, "PG", 7);
  ASSERT_EQ(call("POST", "/api/wishlist", R"({"kind":"movie","id":5})").status(), 200);
  const std::string used = wishArtFile("w342", "/p5x.jpg");
  const std::string oldUnused = wishArtFile("w342", "/gone.jpg");
  const std::string newUnused = wishArtFile("w342", "/fresh.jpg");
  ASSERT_EQ(results(call("GET", "/api/discover?q=pics")).size(), 2u);  // names `poster` since the start
  fs::create_directories(data / "wishart/w0000000000000000.jpg");  // a folder, whatever its name
  // The start-time clean-up runs on the fake clock too: it must not see the files half made.
  s->wishList().artPruned.wait();
  // File times are set on the fake clock, because pruneArt measures age by it; the real time of
  // writing would say nothing about the age.
  const std::int64_t now = nowMs() / 1000;
  // Unused pictures go somewhere between 6 and 8 days of age. The wished poster and the one a
  // search has named stay even at 30 days, and other.jpg stays because it is not a name the server
  // gives.
  for (const auto& [name, age] : std::vector<std::pair<std::string, std::int64_t>>{
           {used, 30 * 86400}, {oldUnused, 8 * 86400}, {newUnused, 6 * 86400}, {poster, 30 * 86400},
           {"other.jpg", 30 * 86400}}) {
    writeFile(file(name), jpeg());
    const struct utimbuf times{now - age, now - age};
    // Has to follow the writing, which sets the file's time to the present.
    ASSERT_EQ(::utime(file(name).c_str(), &times), 0);
  }
  s->wishList().pruneArt();
  EXPECT_TRUE(fs::exists(file(used)));
  EXPECT_FALSE(fs::exists(file(oldUnused)));
  EXPECT_TRUE(fs::exists(file(newUnused)));
  EXPECT_TRUE(fs::exists(file(poster))) << "a search shows it now";
  EXPECT_TRUE(fs::exists(file("other.jpg")));
  EXPECT_TRUE(fs::is_directory(data / "wishart/w0000000000000000.jpg"));
}

}  // namespace
}  // namespace vimbrel::server
