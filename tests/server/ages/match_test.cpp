// GET and POST /api/match: the manual match's search, pin and unpin through the server,
// against the fake databases.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/json.hpp>
#include <thread>

#include "server/ages/limits.h"
#include "server/lookup_testing.h"
#include "server/front/marks.h"
#include "server/seams/null_friends.h"
#include "server/seams/wish_arrivals.h"

namespace vimbrel::server {
namespace {

using lookuptesting::LookupServer;

// The tests compare whole bodies, so the final line break is part of the sentence here and in the
// next constant.
constexpr std::string_view kFriendsTitle =
    "A friend's title cannot be matched here: it is described by your friend's Vimbrel.\n";
constexpr std::string_view kSwitchedOff = "Looking up details online is switched off for this title.\n";

// Takes text instead of a single char, because a letter such as "é" is two bytes in UTF-8 and has
// to be repeated whole.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The kinds of caller the handlers tell apart. An owner is simply a request that carries no mark.
enum class Caller { owner, guest, limited };

// The tests call the handlers directly, so nothing in front of them marks the request; a guest or
// limited caller exists only because of what is set here.
void mark(http::Request& r, Caller c) {
  if (c == Caller::guest) r.setMark(guestKey, devices::PairedDevice{.guest = true, .id = "abcd1234"});
  if (c == Caller::limited) setLimit(r, AgeLimit{nullptr, 7});
}

// A friend hub that has one title of its own.
class TheirTitle final : public NullFriends {
 public:
  // The one key that counts as a friend's title. No item in the fixture's library has it, so a
  // refusal that names the friend can only come from this hub.
  bool keyKnown(std::string_view key) const override { return key == "movie:theirs:2001"; }
};

// Adds to the lookup fixture a database key, a friend hub and a counter for arrival checks, and
// calls the two match handlers without going through the routes.
class Match : public LookupServer {
 protected:
  void start(Config cfg = {}, ServerParts parts = {}) {
    // A key given by the test wins. A test that wants none must clear withKey before it calls
    // start, because the flag is read only here.
    if (cfg.TMDBKey.empty() && withKey) cfg.TMDBKey = "k1";
    // The server gets the addresses of the fixture's own members, replacing whatever friends and
    // arrivals the caller put into parts.
    parts.friends = &theirs;
    parts.refresh.arrivals = &countedArrivals;
    LookupServer::start(std::move(cfg), std::move(parts));
  }

  testing::Recorder search(const std::string& key, const std::string& q, Caller c = Caller::owner) {
    // Form encoding carries blanks, tabs and two-byte letters through the query string, so the
    // handler sees the text exactly as the test wrote it.
    http::Request r = testing::makeRequest(
        {.target = "/api/match?" + net::formEncode({{"key", key}, {"q", q}})});
    mark(r, c);
    testing::Recorder rec;
    s->ages().handleMatchSearch(r, rec);
    return rec;
  }
  testing::Recorder pick(const std::string& body, Caller c = Caller::owner) {
    http::Request r = testing::makeRequest({.method = "POST", .target = "/api/match", .body = body});
    mark(r, c);
    testing::Recorder rec;
    s->ages().handleMatchPick(r, rec);
    return rec;
  }
  // The ID is written as a bare number without a range check, so that negative and oversized
  // values reach the handler. Rows that need text or a fraction write their body by hand.
  static std::string pickBody(const std::string& key, std::int64_t id) {
    return R"({"key":)" + *json::encode(key) + R"(,"id":)" + std::to_string(id) + "}";
  }
  // Waits for the background tasks to do `what`.
  template <class F>
  static bool eventually(F what) {
    // Waits at most 500 times 20 ms, about ten seconds. The condition is tried before the first
    // sleep, so one that already holds costs no time.
    for (int i = 0; i < 500; ++i) {
      if (what()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  bool withKey = true;
  // Atomic, because background tasks raise it while the test's thread reads and resets it.
  std::atomic<int> arrivals{0};
  // The wish lists' arrivals check, counted in `arrivals`.
  struct CountedArrivals final : WishArrivals {
    std::atomic<int>& n;
    explicit CountedArrivals(std::atomic<int>& count) : n(count) {}
    void checkArrivals() override { n.fetch_add(1); }
  } countedArrivals{arrivals};
  const TheirTitle theirs;
};

// The kind of title chooses the database: a series is searched at TVmaze, a film at TMDB.
TEST_F(Match, SearchAnswersTheCandidates) {
  start();
  // The blanks around the text must not reach the database; the logged query below is "office".
  auto shows = search(meta::Key(office), " office ");
  ASSERT_EQ(shows.status(), 200) << shows.body();
  EXPECT_EQ(shows.sentHeader("Content-Type"), "application/json");
  EXPECT_EQ(shows.body(), R"([{"id":526,"title":"The Office","year":2005,"overview":"The story of The Office \u0026 friends.",)"
                          R"("poster":")" + db->tvPicture("m526.jpg") + "\"}]\n");
  // An ASSERT, because the next line takes the first entry of this list.
  ASSERT_EQ(db->logged("/tvmaze/search/shows").size(), 1u);
  EXPECT_EQ(db->logged("/tvmaze/search/shows")[0].q("q"), "office");

  auto films = search(meta::Key(heat1), "heat");
  ASSERT_EQ(films.status(), 200) << films.body();
  auto list = boost::json::parse(films.body()).as_array();
  ASSERT_EQ(list.size(), 2u);
  // Both films called Heat are offered. The library's title is from 1995, but the 1986 film is not
  // filtered out: the choice is the user's.
  EXPECT_EQ(list[0].at("id"), 949);
  EXPECT_EQ(list[1].at("year"), 1986);
  EXPECT_EQ(db->logged("/3/search/movie")[0].q("api_key"), "k1");

  // Finding nothing is an answer, an empty list, and not a failure.
  EXPECT_EQ(search(meta::Key(up), "no such film at all").body(), "[]\n");
}

// Apart from the fault under test each row is a good request, so its status and sentence can be
// put down to that one fault.
TEST_F(Match, SearchRefusals) {
  start();
  struct Case {
    const char* name;
    std::string key;
    std::string q;
    Caller caller;
    int status;
    std::string body;
  } cases[] = {
      {"a guest", meta::Key(heat1), "heat", Caller::guest, 403, "not for guests\n"},
      {"an age limit", meta::Key(heat1), "heat", Caller::limited, 403, "not for guests\n"},
      {"a friend's title", "movie:theirs:2001", "theirs", Caller::owner, 403, std::string(kFriendsTitle)},
      {"a key no item has", "movie:nothing:0", "heat", Caller::owner, 400, "bad request\n"},
      {"no key", "", "heat", Caller::owner, 400, "bad request\n"},
      {"an empty text", meta::Key(heat1), "", Caller::owner, 400, "bad request\n"},
      {"a blank text", meta::Key(heat1), " \t ", Caller::owner, 400, "bad request\n"},
      {"201 bytes", meta::Key(heat1), std::string(201, 'h'), Caller::owner, 400, "bad request\n"},
      {"101 letters of 2 bytes", meta::Key(heat1), repeat("é", 101), Caller::owner, 400, "bad request\n"},
  };
  for (const Case& c : cases) {
    auto rec = search(c.key, c.q, c.caller);
    EXPECT_EQ(rec.status(), c.status) << c.name;
    EXPECT_EQ(rec.body(), c.body) << c.name;
  }
  // None of the refusals cost a request to a database.
  EXPECT_TRUE(db->log().empty());
  // The limit of 200 counts bytes, not letters: 200 times "h" passes, 201 does not, and 101 times
  // "é" is 202 bytes and was refused above.
  EXPECT_EQ(search(meta::Key(heat1), std::string(200, 'h')).status(), 200);
}

TEST_F(Match, SearchFailuresAnswer502) {
  // Has to come before start, which would otherwise fill in "k1".
  withKey = false;
  start();
  const std::string sorry = "The title could not be looked up right now. Try again in a moment.\n";
  // No key in force at all: a film cannot be searched; a series can.
  auto rec = search(meta::Key(heat1), "heat");
  EXPECT_EQ(rec.status(), 502);
  EXPECT_EQ(rec.body(), sorry);
  // Without a key the film search fails before a request is sent. TVmaze is asked without one, so
  // the series search below succeeds.
  EXPECT_TRUE(db->logged("/3/").empty());
  EXPECT_EQ(search(meta::Key(office), "office").status(), 200);
  // The same search that has just answered 200 now meets a failing database and gives the same
  // sentence as the missing key.
  db->fail("/tvmaze/search", 503);
  EXPECT_EQ(search(meta::Key(office), "office").body(), sorry);
}

TEST_F(Match, SwitchedOffTitlesAreRefused) {
  Config cfg;
  cfg.NoLookupDirs = {films};
  start(cfg);
  EXPECT_EQ(search(meta::Key(heat1), "heat").body(), kSwitchedOff);
  // An empty text is normally a bad request. The other sentence shows that the switch is asked
  // before the text is checked.
  EXPECT_EQ(search(meta::Key(matrix), "").body(), kSwitchedOff);
  EXPECT_EQ(pick(pickBody(meta::Key(heat1), 949)).body(), kSwitchedOff);
  // ID 0 would only remove a pin, but a switched-off title refuses that too.
  EXPECT_EQ(pick(pickBody(meta::Key(heat1), 0)).body(), kSwitchedOff);
  EXPECT_EQ(search(meta::Key(up), "up").status(), 200);
  // The one allowed search, for Up, goes to the search address, so an entry here would mean that a
  // refused pick had fetched its film.
  EXPECT_TRUE(db->logged("/3/movie").empty());
}

// The ID must be a whole JSON number from 0 up to a limit below 1,000,000,000. The key must be one
// an item has: "movie:heat:1996" is refused because the film's key ends in 1995.
TEST_F(Match, PickRefusals) {
  start();
  const std::string heat = meta::Key(heat1);
  struct Case {
    const char* name;
    std::string body;
    Caller caller;
    int status;
    std::string answer;
  } cases[] = {
      {"a guest", pickBody(heat, 949), Caller::guest, 403, "not for guests\n"},
      {"an age limit", pickBody(heat, 949), Caller::limited, 403, "not for guests\n"},
      {"not JSON", "{\"key\":", Caller::owner, 400, "bad request\n"},
      {"an id as text", R"({"key":"movie:heat:1995","id":"949"})", Caller::owner, 400, "bad request\n"},
      {"a fraction", R"({"key":"movie:heat:1995","id":9.5})", Caller::owner, 400, "bad request\n"},
      {"an id beyond 64 bits", R"({"key":"movie:heat:1995","id":1e30})", Caller::owner, 400, "bad request\n"},
      {"a negative id", pickBody(heat, -949), Caller::owner, 400, "bad request\n"},
      {"an id beyond the databases'", pickBody(heat, 1'000'000'000), Caller::owner, 400, "bad request\n"},
      {"over 4096 bytes", pickBody(heat + std::string(5000, ' '), 949), Caller::owner, 400, "bad request\n"},
      {"a friend's title", pickBody("movie:theirs:2001", 949), Caller::owner, 403, std::string(kFriendsTitle)},
      {"a key no item has", pickBody("movie:heat:1996", 949), Caller::owner, 400, "bad request\n"},
      {"no key", R"({"id":949})", Caller::owner, 400, "bad request\n"},
  };
  for (const Case& c : cases) {
    auto rec = pick(c.body, c.caller);
    EXPECT_EQ(rec.status(), c.status) << c.name;
    EXPECT_EQ(rec.body(), c.answer) << c.name;
  }
  EXPECT_TRUE(db->log().empty());
  // Nothing was stored for Heat, although many rows name it correctly and fail only on the ID or
  // the caller.
  EXPECT_FALSE(s->metadata()->records().record(heat).has_value());
}

TEST_F(Match, PinningAFilmAndASeries) {
  start();
  // The title starts out matched to the wrong film, the one from 1986, so the year shows whether
  // the pin replaced the record's details.
  putRecord(meta::Key(heat1), meta::Meta{.title = "Heat", .year = 1986, .tmdbTried = true, .tmdb = 31000, .fetched = 5});
  auto rec = pick(pickBody(meta::Key(heat1), 949));
  ASSERT_EQ(rec.status(), 204) << rec.body();
  EXPECT_EQ(rec.body(), "");
  auto heat = s->metadata()->records().record(meta::Key(heat1));
  ASSERT_TRUE(heat);
  EXPECT_EQ(heat->pinned, 949);
  EXPECT_EQ(heat->year, 1995);
  // The pin is in the metadata file by the time the answer arrives, so it does not depend on a
  // later save.
  EXPECT_NE(metaFile().find(R"("pinned":949)"), std::string::npos);

  ASSERT_EQ(pick(pickBody(meta::Key(office), 526)).status(), 204);
  auto show = s->metadata()->records().record(meta::Key(office));
  ASSERT_TRUE(show);
  EXPECT_EQ(show->pinned, 526);
  EXPECT_EQ(show->title, "The Office");
  auto asked = db->logged("/tvmaze/shows/526");
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0].path, "/tvmaze/shows/526");  // by its id, with episodes and cast
  EXPECT_EQ(asked[0].query.count("embed[]"), 2u);
  // The user has already chosen the series, so its name is not searched again.
  EXPECT_TRUE(db->logged("/tvmaze/search").empty());
  // The arrival checks run in the background, after the answers. Two titles were pinned, so at
  // least two checks are awaited.
  EXPECT_TRUE(eventually([&] { return arrivals.load() >= 2; }));
}

TEST_F(Match, AFetchThatFailsChangesNothing) {
  start();
  putRecord(meta::Key(heat1), meta::Meta{.title = "Heat", .year = 1986, .tmdb = 31000, .fetched = 5});
  // Read after the record was put, so the comparison below covers a file that already holds
  // something.
  const std::string before = metaFile();
  db->fail("/3/movie/949", 500);
  auto rec = pick(pickBody(meta::Key(heat1), 949));
  EXPECT_EQ(rec.status(), 502);
  EXPECT_EQ(rec.body(), "That title could not be fetched. Try again in a moment.\n");
  EXPECT_EQ(s->metadata()->records().record(meta::Key(heat1))->year, 1986);
  // The new details must be fetched before the old record is touched. Otherwise a failed pick
  // would lose the match the title had.
  EXPECT_EQ(metaFile(), before);
  // An id the database does not know is a failed fetch too.
  EXPECT_EQ(pick(pickBody(meta::Key(up), 123456)).status(), 502);
  // Up had no record before, and the failed pick must not leave an empty or half-filled one.
  EXPECT_FALSE(s->metadata()->records().record(meta::Key(up)).has_value());
}

// Id 0: the record goes at once, and the background sync matches the title afresh
// (not by the old pin), then looks for wish arrivals.
TEST_F(Match, UnpinningMatchesTheTitleAfresh) {
  start();
  const std::string key = meta::Key(heat1);
  // Pins the 1986 film on purpose. A fresh match gives 1995, so the two outcomes cannot be
  // confused.
  ASSERT_EQ(pick(pickBody(key, 31000)).status(), 204);
  ASSERT_EQ(s->metadata()->records().record(key)->pinned, 31000);
  // The pin starts its own arrival check. Without waiting for it, a late one could be counted
  // after the reset as if the unpin had caused it.
  ASSERT_TRUE(eventually([&] { return arrivals.load() >= 1; }));
  db->clearLog();
  arrivals.store(0);

  auto rec = pick(pickBody(key, 0));
  ASSERT_EQ(rec.status(), 204);
  // The background sync may already have stored a new record by now, so both are accepted: no
  // record, or one without a pin.
  EXPECT_FALSE(s->metadata()->records().record(key).has_value() && s->metadata()->records().record(key)->pinned != 0);
  EXPECT_EQ(metaFile().find(R"("pinned":31000)"), std::string::npos);
  ASSERT_TRUE(eventually([&] {
    auto m = s->metadata()->records().record(key);
    return m && m->year == 1995 && arrivals.load() >= 2;
  }));
  // The new match was found by the server and not chosen by the user, so it must not count as a
  // pin.
  EXPECT_EQ(s->metadata()->records().record(key)->pinned, 0);
  EXPECT_FALSE(db->logged("/3/search/movie").empty());
  // The old film's ID is not asked for again, which shows that the new match came from the search
  // alone.
  EXPECT_TRUE(db->logged("/3/movie/31000").empty());
}

}  // namespace
}  // namespace vimbrel::server
