// GET /api/recap: the recap videos of a season, searched on a stand-in for the video
// site's data API, ranked, cached in memory and in recaps.json (with their fetch times
// in recaps.times.json), limited per client.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <boost/json.hpp>
#include <filesystem>
#include <stop_token>
#include <thread>

#include "keys/keys.h"
#include "net/client.h"
#include "safefile/testing.h"
#include "server/ages/limit_gate.h"
#include "server/ages/limits.h"
#include "server/lookup_testing.h"
#include "server/front/marks.h"
#include "server/recaps/recap_search.h"
#include "server/recaps/recaps.h"
#include "server/server.h"
#include "server/settings/settings_testing.h"
#include "support/aside.h"
#include "support/fake_clock.h"
#include "support/fake_service.h"
#include "support/files.h"
#include "support/http_testing.h"
#include "support/log_capture.h"
#include "support/make_server.h"
#include "support/temp_dir.h"

namespace vimbrel::server {
namespace {

namespace fs = std::filesystem;
using lookuptesting::IndexEntry;
using lookuptesting::item;
using testing::FakeService;

// The tests run a real server against a local search service and call the recap handler with
// made-up requests. A request passes through checks of show and season, of what the client may
// watch and of the lookup switches, then the cache, then the per-client limit, and only then
// reaches the service. Tests choose the service's answer, move the clock and restart the server,
// and judge by the reply, the two cache files, the log and the number of searches the service
// received. Config and server parts must be set before start(), which hands them to the server.
constexpr std::string_view kBad = "bad show or season\n";
constexpr std::string_view kSwitchedOff = "Looking up details online is switched off for this title.\n";
constexpr std::string_view kFailed = "YouTube search failed. Check the API key in Settings.";
constexpr std::string_view kTooMany = "Too many searches in a minute. Wait a little.\n";
// Season 1 of the show in the library's spelling, which is the key its cache entry has in both
// files.
constexpr std::string_view kQuery = "The Office season 1 recap";
constexpr std::int64_t kDay = 24 * 3600;
constexpr std::int64_t kStart = 1'700'000'000;

using ::vimbrel::testing::fileText;
using vimbrel::testing::writeFile;

// The ID is worked into the channel and both thumbnail addresses, so a mixed-up field shows in a
// comparison. The two sizes differ, d.jpg and m.jpg, to tell which one the server takes.
std::string hit(const std::string& id, const std::string& title) {
  return R"({"kind":"youtube#searchResult","id":{"kind":"youtube#video","videoId":")" + id +
         R"("},"snippet":{"title":")" + title + R"(","channelTitle":"Chan )" + id +
         R"(","thumbnails":{"default":{"url":"http://t/)" + id + R"(/d.jpg"},"medium":{"url":"http://t/)" + id +
         R"(/m.jpg"}}}})";
}

// What the site answers: a few hits whose titles rank differently, and one without a
// video ID.
std::string hits() {
  // By the scores tested below, b2 and c3 get 3, d4 and e5 get 0 and the trailer a1 gets -3. The
  // trailer comes first here, so an unsorted answer would be noticed.
  return R"({"kind":"youtube#searchListResponse","items":[)" + hit("a1", "Official Trailer") + "," +
         R"({"id":{"kind":"youtube#channel","channelId":"c1"},"snippet":{"title":"A channel recap"}},)" +
         hit("b2", "Season 1 | Recap") + "," + hit("c3", "Everything You Need To Know") + "," +
         hit("d4", "Season talk") + "," + hit("e5", "More talk") + "]}";
}

// Holds one search service, one data folder and at most one running server for each test. The
// service and the clock outlast a restart of the server, so the searches logged before and after
// it add up.
class Recap : public ::testing::Test {
 protected:
  void SetUp() override {
    site = FakeService::start();
    ASSERT_NE(site, nullptr);
    site->route([this](const FakeService::Request& r) -> std::optional<FakeService::Answer> {
      if (r.path != "/youtube/v3/search") return std::nullopt;
      // The service answers while the test may be changing the answer from its own thread, hence
      // the lock here and in answerWith.
      std::lock_guard lock(answerMu);
      if (answer) return *answer;
      return FakeService::Answer{.body = hits()};
    });
    ::setenv("VIMBREL_SERVICE_YOUTUBE_API", (site->base() + "/youtube/v3").c_str(), 1);
    ::unsetenv("VIMBREL_SERVICE_YOUTUBE_WEB");
    // Only the folders are made. The videos in them exist just as entries of the library index
    // that start() writes.
    fs::create_directories(shows);
    fs::create_directories(other);
  }
  void TearDown() override {
    // The server goes first because it still points at the clock and may talk to the service. The
    // rename hook is global and, left in place, would make saves fail in later tests.
    s.reset();
    safefile::testing::setRenameHook({});
    ::unsetenv("VIMBREL_SERVICE_YOUTUBE_API");
  }

  // The server over a library of two series; the clock is `clock`.
  void start(ServerParts parts = {}) {
    std::vector<IndexEntry> entries;
    for (const media::Info* i : {&office, &office2, &bad}) entries.push_back({i->Path, *i});
    // The server loads its library from this index, so the three episodes need no files; the size
    // check below makes sure they were taken over.
    writeFile(data / "library.v2.json", *json::encode(entries));
    Config c = cfg;
    c.MediaDirs = std::vector<std::string>{shows, other};
    parts.clock = &fakeClock;
    // Only the usual time limit is replaced, with 5 seconds. A limit that a test chose itself is
    // kept.
    if (parts.recapSearchTime == recapSearchDeadline) parts.recapSearchTime = std::chrono::seconds(5);
    s = ::vimbrel::testing::makeServer(data.path(), c, std::move(parts), 0);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->library().Size(), 3u);
  }
  void restart() {
    // The old server must be gone before start() makes the next one, or two would be working on
    // the same data folder. It also empties the memory cache, so later answers can only come from
    // the files or a search.
    s.reset();
    start();
  }

  // The body is filled only for status 200. For a refusal it stays empty, and reading a member
  // with at() would throw.
  struct Asked {
    testing::Recorder rec;
    boost::json::object body;
  };
  // Calls the handler directly, past routing. The remote address is what the search limit counts
  // by, mark adds what earlier stages would have attached to the request, and stop plays a client
  // that hangs up.
  Asked ask(const std::string& show, const std::string& season, const std::string& remote = "127.0.0.1:40000",
            const std::function<void(http::Request&)>& mark = {}, std::stop_token stop = {}) {
    http::Request r = testing::makeRequest(
        {.target = "/api/recap?" + net::formEncode({{"show", show}, {"season", season}}), .remoteAddr = remote}, stop);
    if (mark) mark(r);
    Asked a;
    s->recaps().handleRecap(r, a.rec);
    if (a.rec.status() == 200) {
      EXPECT_EQ(a.rec.sentHeader("Content-Type"), "application/json");
      auto v = json::parse(a.rec.body());
      EXPECT_TRUE(v && v->is_object()) << a.rec.body();
      if (v && v->is_object()) a.body = v->as_object();
    }
    return a;
  }
  static std::vector<std::string> ids(const boost::json::object& body) {
    std::vector<std::string> out;
    for (const auto& v : body.at("videos").as_array()) out.emplace_back(v.at("id").as_string());
    return out;
  }
  // Counts searches that reached the service, so an answer from the cache leaves it unchanged. It
  // grows through a whole test unless the log is cleared.
  std::size_t searches() const { return site->logged("/youtube/v3/search").size(); }
  void answerWith(std::optional<FakeService::Answer> a) {
    std::lock_guard lock(answerMu);
    answer = std::move(a);
  }
  boost::json::object fileJSON(const std::string& name) {
    auto v = json::parse(fileText(data / name));
    EXPECT_TRUE(v && v->is_object()) << name;
    return v && v->is_object() ? v->as_object() : boost::json::object{};
  }

  // Members are initialised in the order they stand: the folders are built from data, and the
  // episodes from the folders.
  testing::TempDir data;
  const std::string shows = data / "m/Shows";
  const std::string other = data / "m/Other";
  // One show with two seasons in one folder and a second show in another, so a rule for folders
  // can hide one show and leave the other.
  media::Info office = item(shows + "/The Office/The Office S01E01.mkv", "Pilot", 0, "The Office");
  media::Info office2 = item(shows + "/The Office/The Office S02E01.mkv", "Dundies", 0, "The Office");
  media::Info bad = item(other + "/Breaking Bad/Breaking Bad S01E01.mkv", "Pilot", 0, "Breaking Bad");
  // A key is set by default since without one nothing is searched. Tests change cfg before
  // start(), which copies it.
  Config cfg = [] {
    Config c;
    c.YouTubeKey = "yk";
    return c;
  }();
  // Atomic because the server may read the time on its own threads while a test moves it.
  std::atomic<std::int64_t> clock{kStart};
  testing::SecondsClock<std::atomic<std::int64_t>> fakeClock{clock};
  std::unique_ptr<FakeService> site;
  std::mutex answerMu;
  std::optional<FakeService::Answer> answer;  // under answerMu; unset: hits()
  std::unique_ptr<Server> s;
};

TEST(RecapScore, PhrasesCountOnceEachWhateverTheirCase) {
  // A title's score is a sum over the phrases found in it: recap gives 3 and trailer takes 3, so a
  // title with both is 0, while recap with everything you need to know makes 6. Three recaps in a
  // row still give 3. Sneak peek takes 3 by itself, and the rest of the finale title costs one
  // more.
  const std::pair<std::string_view, int> cases[] = {
      {"Season 1 Recap", 3},
      {"Recap and Trailer", 0},
      {"RECAP - Everything You Need To Know", 6},
      {"recap recap RECAP", 3},
      {"Summary, explained", 3},
      {"Official Promo", -3},
      {"Teaser", -3},
      {"A Sneak Peek at the Finale", -4},
      {"Reaction to episode 1", -3},
      {"Season talk", 0},
      {"", 0},
      {"SNEAK PEEK", -3},
  };
  for (const auto& [title, score] : cases) EXPECT_EQ(recapScore(title), score) << title;
}

TEST(RecapAddress, TheSearchAndThePageAddresses) {
  // The values are form-encoded, so the & in k&1 2 becomes %26 and the space a plus; a bare &
  // would end the key and begin another parameter.
  EXPECT_EQ(recapSearchAddress("http://x/youtube/v3", "The Office season 1 recap", "k&1 2"),
            "http://x/youtube/v3/search?key=k%261+2&maxResults=6&part=snippet&q=The+Office+season+1+recap"
            "&type=video&videoEmbeddable=true");
  // The page address is sent to the client, so it carries no key.
  EXPECT_EQ(recapWebAddress("https://www.youtube.com", "Tom & Jerry season 2 recap"),
            "https://www.youtube.com/results?search_query=Tom+%26+Jerry+season+2+recap");
}

// The site is asked for the client's spelling of the show; the cache keeps the answer
// under the library's.
TEST_F(Recap, FindsRanksAndCachesUnderTheLibrarysSpelling) {
  start();
  // Lower case on purpose: the reply and the search keep this spelling, while the library has The
  // Office.
  Asked a = ask("the office", "1");
  ASSERT_EQ(a.rec.status(), 200) << a.rec.body();
  EXPECT_EQ(a.body.at("query").as_string(), "the office season 1 recap");
  EXPECT_EQ(a.body.at("search").as_string(), "https://www.youtube.com/results?search_query=the+office+season+1+recap");
  EXPECT_FALSE(a.body.contains("error"));
  // The recap and everything-you-need-to-know first and the two talks after them, each
  // pair of equal scores in the site's order; the trailer last; the channel hit skipped.
  EXPECT_EQ(ids(a.body), (std::vector<std::string>{"b2", "c3", "d4", "e5", "a1"}));
  // Comparing parsed values leaves the order of members out of it but pins everything else, among
  // it the medium thumbnail and the plain text of the channel.
  EXPECT_EQ(json::parse(a.rec.body()).value(),
            json::parse(R"({"query":"the office season 1 recap","search":"https://www.youtube.com/results?search_query=the+office+season+1+recap","videos":[)"
                        R"({"id":"b2","title":"Season 1 | Recap","channel":"Chan b2","thumb":"http://t/b2/m.jpg"},)"
                        R"({"id":"c3","title":"Everything You Need To Know","channel":"Chan c3","thumb":"http://t/c3/m.jpg"},)"
                        R"({"id":"d4","title":"Season talk","channel":"Chan d4","thumb":"http://t/d4/m.jpg"},)"
                        R"({"id":"e5","title":"More talk","channel":"Chan e5","thumb":"http://t/e5/m.jpg"},)"
                        R"({"id":"a1","title":"Official Trailer","channel":"Chan a1","thumb":"http://t/a1/m.jpg"}]})")
                .value());

  auto logged = site->logged("/youtube/v3/search");
  ASSERT_EQ(logged.size(), 1u);
  const auto& q = logged[0];
  EXPECT_EQ(q.method, "GET");
  // Comparing the whole map also rules out a parameter that should not be sent.
  EXPECT_EQ(q.query, (std::multimap<std::string, std::string>{{"key", "yk"},
                                                             {"maxResults", "6"},
                                                             {"part", "snippet"},
                                                             {"q", "the office season 1 recap"},
                                                             {"type", "video"},
                                                             {"videoEmbeddable", "true"}}));
  EXPECT_EQ(q.headers.at("user-agent"), "Vimbrel/0.1 (self-hosted media server; metadata lookup)");

  // Every spelling of the show shares the one entry, and each is answered in its own.
  for (const std::string spelling : {"The Office", "THE OFFICE", "tHe oFfIcE"}) {
    Asked again = ask(spelling, "1");
    ASSERT_EQ(again.rec.status(), 200) << spelling;
    EXPECT_EQ(again.body.at("videos"), a.body.at("videos")) << spelling;
    EXPECT_EQ(again.body.at("query").as_string(), spelling + " season 1 recap");
  }
  // Still the first search: the other spellings were all answered from its entry.
  EXPECT_EQ(searches(), 1u);

  // Compact, one key, mode 0600; the fetch time beside it.
  const std::string file = fileText(data / "recaps.json");
  // The list is stored as it was answered, but under the library's spelling although every search
  // was made for the client's.
  EXPECT_EQ(file, R"({"The Office season 1 recap":)" + boost::json::serialize(a.body.at("videos")) + "}");
  EXPECT_EQ(fileText(data / "recaps.times.json"), R"({"The Office season 1 recap":)" + std::to_string(kStart) + "}");
  for (const char* name : {"recaps.json", "recaps.times.json"}) {
    struct stat st {};
    // The mask leaves only the permission bits of the mode; 0600 lets just the owner read and
    // write.
    ASSERT_EQ(::stat((data / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
}

TEST_F(Recap, TheRouteIsServed) {
  start();
  // This goes through the server's whole handler, unlike ask(), and so fails if the address is not
  // routed to the recaps.
  auto rec = testing::run(s->handler(), {.target = "/api/recap?show=The+Office&season=2",
                                         .headers = {{"Host", "127.0.0.1:8686"}}});
  EXPECT_EQ(rec.status(), 200) << rec.body();
  EXPECT_NE(rec.body().find(R"("query":"The Office season 2 recap")"), std::string::npos) << rec.body();
}

TEST_F(Recap, BadShowsAndSeasonsAreRefusedBeforeAnySearch) {
  start();
  // A season is plain digits from 1 to 200, so signs, spaces, exponents and hexadecimal are
  // refused, and so is a number too long for an integer. A show is at most 200 bytes of valid
  // UTF-8 without control characters and must be the full name of one in the library: Office alone
  // does not match. The literal with \xff is split because the letters c and e after it would be
  // read as part of the escape.
  const std::pair<std::string, std::string> refused[] = {
      {"The Office", "0"},     {"The Office", "201"},   {"The Office", "-1"},       {"The Office", "1e3"},
      {"The Office", "abc"},   {"The Office", ""},      {"The Office", "1.5"},      {"The Office", " 1"},
      {"The Office", "+1"},    {"The Office", "0x1"},   {"The Office", "99999999999999999999"},
      {"", "1"},               {std::string(201, 'a'), "1"},
      {"The Office" + std::string(191, ' '), "1"},  // 201 bytes, the show in front
      {"The\x01Office", "1"},  {"The Office\n", "1"},   {"The Office\r\nX-A: b", "1"},
      {"The Off\xff" "ce", "1"}, {"Unknown Show", "1"},  {"Office", "1"},
  };
  for (const auto& [show, season] : refused) {
    Asked a = ask(show, season);
    EXPECT_EQ(a.rec.status(), 400) << show << " / " << season;
    EXPECT_EQ(a.rec.body(), kBad) << show << " / " << season;
  }
  EXPECT_EQ(searches(), 0u);
  // Both ends of the range are accepted, and 007 is read as 7. Three searches stay well below the
  // limit of ten a minute.
  for (const char* season : {"1", "200", "007"}) EXPECT_EQ(ask("The Office", season).rec.status(), 200) << season;
}

TEST_F(Recap, AShowThatTheRequestMayNotWatchIsUnknownToIt) {
  ServerParts parts;
  // The age gate lets a limited request see The Office alone.
  static const struct OfficeOnly final : LimitGate {
    // This is asked only for requests that carry an age limit: the guest let into the other folder
    // gets Breaking Bad below with the same gate in place.
    bool itemShown(const AgeLimit&, const media::Info& i) const override { return i.Show == "The Office"; }
  } officeOnly{};
  // The server gets a pointer and lives until TearDown, after this test's body has ended. The gate
  // is static so that it is still there.
  parts.ageGate = &officeOnly;
  start(std::move(parts));
  auto guestIn = [](std::vector<std::string> folders) {
    return [folders](http::Request& r) {
      r.setMark(guestKey, devices::PairedDevice{.guest = true, .folders = folders, .id = "abcd1234"});
    };
  };
  auto limited = [](http::Request& r) { setLimit(r, AgeLimit{nullptr, 7}); };
  // The refusal has the same words as for a show that is not in the library, so it does not tell
  // the client that the show exists.
  EXPECT_EQ(ask("Breaking Bad", "1", "127.0.0.1:1", guestIn({shows})).rec.body(), kBad);
  EXPECT_EQ(ask("Breaking Bad", "1", "127.0.0.1:1", limited).rec.body(), kBad);
  EXPECT_EQ(searches(), 0u);
  EXPECT_EQ(ask("The Office", "1", "127.0.0.1:1", guestIn({shows})).rec.status(), 200);
  EXPECT_EQ(ask("Breaking Bad", "1", "127.0.0.1:1", guestIn({other})).rec.status(), 200);
  EXPECT_EQ(ask("The Office", "2", "127.0.0.1:1", limited).rec.status(), 200);
}

TEST_F(Recap, LookupsSwitchedOffAnswer403WithoutASearch) {
  for (int c = 0; c < 2; ++c) {
    // The first round switches lookups off everywhere, the second only for the folder of The
    // Office.
    cfg.NoLookup = c == 0;
    cfg.NoLookupDirs = c == 0 ? std::vector<std::string>{} : std::vector<std::string>{shows};
    start();
    Asked a = ask("the office", "1");
    EXPECT_EQ(a.rec.status(), 403) << c;
    EXPECT_EQ(a.rec.body(), kSwitchedOff) << c;
    // Checked before Breaking Bad is asked for, which makes a search in the second round.
    EXPECT_EQ(searches(), 0u);
    // Another folder's show is still looked up while only a folder is switched off.
    EXPECT_EQ(ask("Breaking Bad", "1").rec.status(), c == 0 ? 403 : 200) << c;
    s.reset();
  }
}

TEST_F(Recap, WithoutAKeyTheAnswerHasNoVideosAndNothingIsAsked) {
  // A key built into the program would be used in place of the empty setting, and the searches
  // counted below would no longer be zero.
  if (!keys::YouTube().empty()) GTEST_SKIP() << "this build has a video-site key of its own";
  cfg.YouTubeKey = "";
  start();
  Asked a = ask("The Office", "1");
  ASSERT_EQ(a.rec.status(), 200);
  // The page address is still given, so the viewer can search by hand. There is no error member: a
  // missing key is not a failed search.
  EXPECT_EQ(a.rec.body(),
            R"({"query":"The Office season 1 recap","search":"https://www.youtube.com/results?search_query=The+Office+season+1+recap","videos":[]})"
            "\n");
  EXPECT_EQ(searches(), 0u);
  // The empty list must not be cached, or it would still be answered for 30 days after a key is
  // set.
  EXPECT_FALSE(fs::exists(data / "recaps.json"));
}

TEST_F(Recap, NothingFoundIsCachedAndNotAskedAgain) {
  start();
  answerWith(FakeService::Answer{.body = R"({"items":[]})"});
  // An empty result is cached like a full one, so three requests cost one search.
  for (int i = 0; i < 3; ++i) {
    Asked a = ask("The Office", "1");
    ASSERT_EQ(a.rec.status(), 200);
    EXPECT_TRUE(a.body.at("videos").as_array().empty());
    EXPECT_FALSE(a.body.contains("error"));
  }
  EXPECT_EQ(searches(), 1u);
  EXPECT_EQ(fileText(data / "recaps.json"), R"({"The Office season 1 recap":[]})");
}

// Each way a search fails: 200 with the error, logged, not cached (the next request
// searches again and finds).
TEST_F(Recap, FailedSearchesAreAnsweredLoggedAndNotCached) {
  struct Case {
    std::string name;
    std::function<void()> fail;
    std::string logged;  // the error after "recap \"...\": "; "" for any
  };
  // Starting a service and letting it go leaves an address where nobody listens, which makes the
  // connection fail.
  std::string closed;
  {
    auto gone = FakeService::start();
    closed = gone->base();
  }
  // This is valid JSON with an empty list, padded with 2,097,152 spaces. Without the size limit it
  // would count as nothing found and be cached, so only the limit can turn it into an error.
  const std::string big = R"({"items":[)" + std::string(2 << 20, ' ') + "]}";
  const Case cases[] = {
      {"time-out", [this] { answerWith(FakeService::Answer{.body = "{}", .delay = std::chrono::seconds(3)}); }, "request failed"},
      {"transport", [&] { ::setenv("VIMBREL_SERVICE_YOUTUBE_API", (closed + "/youtube/v3").c_str(), 1); }, "request failed"},
      {"forbidden", [this] { site->failAll(403); }, "YouTube answered 403 Forbidden"},
      {"server error", [this] { site->failAll(500); }, "YouTube answered 500 Internal Server Error"},
      {"bad JSON", [this] { answerWith(FakeService::Answer{.body = "{\"items\":[{"}); }, ""},
      {"wrong types", [this] { answerWith(FakeService::Answer{.body = R"({"items":[{"id":{"videoId":7}}]})"}); }, ""},
      {"not an object", [this] { answerWith(FakeService::Answer{.body = R"(["x"])"}); }, ""},
      {"over 1 MiB", [&] { answerWith(FakeService::Answer{.body = big}); }, ""},
  };
  ServerParts parts;
  // Half a second is far less than the 3 seconds the time-out case delays its answer, and long
  // enough for the other answers to arrive.
  parts.recapSearchTime = std::chrono::milliseconds(500);
  start(std::move(parts));
  int season = 0;
  for (const Case& c : cases) {
    // Each case takes a season of its own, since the mended search at the end of a round leaves
    // its season in the cache.
    const std::string query = strf("The Office season %d recap", ++season);
    testing::LogCapture logs;
    c.fail();
    // Eight cases with two searches each make 16, more than the ten a minute one client is
    // allowed, so each case comes from another address.
    const std::string client = "10.0.0." + std::to_string(season) + ":5000";
    Asked a = ask("The Office", std::to_string(season), client);
    ASSERT_EQ(a.rec.status(), 200) << c.name;
    EXPECT_EQ(a.body.at("error").as_string(), kFailed) << c.name;
    EXPECT_TRUE(a.body.at("videos").as_array().empty()) << c.name;
    EXPECT_EQ(a.body.at("query").as_string(), query) << c.name;
    const std::string prefix = "recap \"" + query + "\": ";
    bool found = false;
    for (const std::string& line : logs.lines()) {
      if (!line.starts_with(prefix)) continue;
      found = true;
      if (!c.logged.empty()) {
        EXPECT_EQ(line.substr(prefix.size()), c.logged) << c.name;
      }
      // The key is part of the search address, so an error text that quoted the address would put
      // it in the log.
      EXPECT_EQ(line.find("yk"), std::string::npos) << c.name << ": " << line;
    }
    EXPECT_TRUE(found) << c.name;
    EXPECT_FALSE(fs::exists(data / "recaps.json")) << c.name;

    // Mended: the same question searches again.
    site->failAll(std::nullopt);
    // Together with the lines around it this undoes every way a case can break the search,
    // whichever was used.
    answerWith(std::nullopt);
    ::setenv("VIMBREL_SERVICE_YOUTUBE_API", (site->base() + "/youtube/v3").c_str(), 1);
    // The same season and client as before: finding five videos now shows that the failure left no
    // entry behind.
    Asked again = ask("The Office", std::to_string(season), client);
    ASSERT_EQ(again.rec.status(), 200) << c.name;
    EXPECT_FALSE(again.body.contains("error")) << c.name;
    EXPECT_EQ(again.body.at("videos").as_array().size(), 5u) << c.name;
    // Removed so that the next round's check for a missing file does not find this round's save.
    fs::remove(data / "recaps.json");
  }
}

TEST_F(Recap, AClientThatGoesAwayEndsItsSearch) {
  ServerParts parts;
  // The time limit is far beyond the 3 seconds of the delayed answer, so it cannot be what ends
  // this search; the stop request after 100 milliseconds is.
  parts.recapSearchTime = std::chrono::seconds(60);
  start(std::move(parts));
  answerWith(FakeService::Answer{.body = "{}", .delay = std::chrono::seconds(3)});
  std::stop_source gone;
  // Declared after the stop source, so the thread is joined before the source is destroyed.
  std::jthread leave([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gone.request_stop();
  });
  Asked a = ask("The Office", "1", "127.0.0.1:40000", {}, gone.get_token());
  ASSERT_EQ(a.rec.status(), 200);
  EXPECT_EQ(a.body.at("error").as_string(), kFailed);
}

TEST_F(Recap, AFailedSaveKeepsTheAnswerAndTheEntry) {
  start();
  // Every rename now fails with EACCES, and the save cannot put its finished file in place.
  safefile::testing::setRenameHook([](const std::string&, const std::string&) { return EACCES; });
  testing::LogCapture logs;
  Asked a = ask("The Office", "1");
  ASSERT_EQ(a.rec.status(), 200);
  EXPECT_EQ(a.body.at("videos").as_array().size(), 5u);
  bool logged = false;
  for (const std::string& line : logs.lines()) logged |= line.starts_with("save recaps: ");
  EXPECT_TRUE(logged);
  EXPECT_FALSE(fs::exists(data / "recaps.json"));
  safefile::testing::setRenameHook({});
  // With no file on disk the same body can only come from the entry in memory, which the failed
  // save did not take back.
  EXPECT_EQ(ask("The Office", "1").rec.body(), a.rec.body());
  EXPECT_EQ(searches(), 1u);
}

TEST_F(Recap, TheCacheSurvivesARestart) {
  start();
  Asked a = ask("The Office", "1");
  restart();
  // The new server has nothing in memory, so this list was read from recaps.json, and the entry is
  // found under the library's spelling again.
  EXPECT_EQ(ask("the office", "1").body.at("videos"), a.body.at("videos"));
  EXPECT_EQ(searches(), 1u);

  // A file written before the fetch times were kept: its entries count as fetched at
  // the start, and expire 30 days after it.
  s.reset();
  fs::remove(data / "recaps.times.json");
  // The restart is on day 20, so day 49 is 29 days later and still cached, while day 51 is 31 days
  // later and searched again. Counted from the real fetch on day 0, the entry would have been too
  // old by day 49.
  clock = kStart + 20 * kDay;
  start();
  clock = kStart + 49 * kDay;
  EXPECT_EQ(ask("The Office", "1").rec.body(), a.rec.body());
  EXPECT_EQ(searches(), 1u);
  clock = kStart + 51 * kDay;
  ask("The Office", "1");
  EXPECT_EQ(searches(), 2u);
}

TEST_F(Recap, AnEntryOlderThan30DaysIsSearchedAgain) {
  start();
  ask("The Office", "1");
  // The age is the clock less the fetch time: 29 days is answered from the cache, 31 days is not.
  clock = kStart + 29 * kDay;
  ask("The Office", "1");
  EXPECT_EQ(searches(), 1u);
  clock = kStart + 31 * kDay;
  answerWith(FakeService::Answer{.body = "{\"items\":[" + hit("z9", "New recap") + "]}"});
  Asked a = ask("The Office", "1");
  EXPECT_EQ(ids(a.body), std::vector<std::string>{"z9"});
  EXPECT_EQ(searches(), 2u);
  // The new search replaces the time as well as the list, so the next 30 days are counted from day
  // 31.
  EXPECT_EQ(fileText(data / "recaps.times.json"),
            R"({"The Office season 1 recap":)" + std::to_string(kStart + 31 * kDay) + "}");
  // A failed search of an old entry keeps it for the next try.
  clock = kStart + 62 * kDay;
  site->failAll(503);
  // Day 62 is 31 days after the second fetch. The client is told of the failure and is not given
  // the old list as if it were current.
  EXPECT_TRUE(ask("The Office", "1").body.contains("error"));
  site->failAll(std::nullopt);
  EXPECT_EQ(ids(ask("The Office", "1").body), std::vector<std::string>{"z9"});
  // The four are the first search, the one on day 31, the failed one and its repeat. The failure
  // did not renew the entry's time, or the repeat would have come from the cache.
  EXPECT_EQ(searches(), 4u);
}

TEST_F(Recap, AtMost2000EntriesTheOldestGoesFirst) {
  // 2500 entries written by an earlier run: the 2000 fetched last are kept.
  boost::json::object lists, times;
  for (int i = 0; i < 2500; ++i) {
    const std::string q = "Show " + std::to_string(i) + " season 1 recap";
    lists[q] = boost::json::array{};
    // Even numbers get the offsets 0 to 2498 and odd ones 2501 to 4999, so no two times are equal
    // and the order in the file is not the order in time. All are about ten days old, so none goes
    // for its age.
    times[q] = kStart - 10 * kDay + (i % 2 == 0 ? i : 5000 - i);
  }
  writeFile(data / "recaps.json", boost::json::serialize(lists));
  writeFile(data / "recaps.times.json", boost::json::serialize(times));
  start();
  // The new entry has the latest time, so it takes one of the 2000 places and leaves 1999 for the
  // old ones.
  ask("The Office", "1");
  auto kept = fileJSON("recaps.json");
  EXPECT_EQ(kept.size(), 2000u);
  EXPECT_TRUE(kept.contains(kQuery));
  // Kept: the newest 1999 of the old ones, by time.
  std::vector<std::int64_t> old;
  for (const auto& kv : times) old.push_back(kv.value().as_int64());
  std::sort(old.begin(), old.end());
  // Sorted, the 501 oldest go, which are the even offsets 0 to 1000. The cut is therefore the
  // offset 1002, and 749 even and 1250 odd entries stay.
  const std::int64_t cut = old[old.size() - 1999];
  auto keptTimes = fileJSON("recaps.times.json");
  // The times must be cut down with the lists, or they would pile up for entries that are gone.
  ASSERT_EQ(keptTimes.size(), 2000u);
  for (const auto& kv : times) {
    const std::string_view q = kv.key();
    EXPECT_EQ(kept.contains(q), kv.value().as_int64() >= cut) << q;
    if (kept.contains(q)) {
      EXPECT_EQ(keptTimes.at(q).as_int64(), kv.value().as_int64()) << q;
    }
  }
}

TEST_F(Recap, TheEleventhSearchInAMinuteIsRefusedCachedAnswersAreNot) {
  start();
  // Ten different seasons, because a repeated one would come from the cache and not count.
  for (int season = 1; season <= 10; ++season) {
    EXPECT_EQ(ask("The Office", std::to_string(season)).rec.status(), 200) << season;
  }
  EXPECT_EQ(searches(), 10u);
  // The ten searches were made at second 0 and still count at second 59.
  clock = kStart + 59;
  Asked refused = ask("The Office", "11");
  EXPECT_EQ(refused.rec.status(), 429);
  EXPECT_EQ(refused.rec.body(), kTooMany);
  EXPECT_EQ(refused.rec.sentHeader("Retry-After"), "30");
  // A refused request does not reach the service.
  EXPECT_EQ(searches(), 10u);
  // Cached answers still come, and another client has its own count.
  EXPECT_EQ(ask("the office", "3").rec.status(), 200);
  EXPECT_EQ(ask("The Office", "11", "192.168.1.7:5000").rec.status(), 200);
  EXPECT_EQ(searches(), 11u);
  // A minute after the first searches the client may search again.
  clock = kStart + 60;
  // At second 60 the first ten no longer count. Season 12 is asked for because the other client's
  // search has put season 11 in the cache.
  EXPECT_EQ(ask("The Office", "12").rec.status(), 200);
  EXPECT_EQ(searches(), 12u);
}

TEST_F(Recap, ABadCacheFileStartsEmpty) {
  // An empty file and null count as a cache with nothing in it, not as damage, so no copy is kept
  // of them.
  const std::pair<std::string, bool> files[] = {
      // the bytes, and whether they are kept aside as bytes that do not decode
      {"{corrupt", true},
      {"", false},
      {"null", false},
      {"[1,2]", true},
      {R"({"The Office season 1 recap":"x"})", true},
      {R"({"The Office season 1 recap":[{"id":5}]})", true},
      {R"({"The Office season 1 recap":[null, 3]})", true},
      {std::string("\xff\xfe{", 3), true},
  };
  for (const auto& [bytes, keptAside] : files) {
    writeFile(data / "recaps.json", bytes);
    // The copy and the service's log are cleared so that each round is judged by itself.
    fs::remove(data / "recaps.json.unreadable");
    site->clearLog();
    start();
    Asked a = ask("The Office", "1");
    EXPECT_EQ(a.rec.status(), 200) << bytes;
    EXPECT_EQ(a.body.at("videos").as_array().size(), 5u) << bytes;
    EXPECT_EQ(searches(), 1u) << bytes;
    EXPECT_EQ(fs::exists(data / "recaps.json.unreadable"), keptAside) << bytes;
    if (keptAside) {
      EXPECT_EQ(fileText(data / "recaps.json.unreadable"), bytes);
    }
    // The search has replaced the bad file with a good one, which the check after the loop goes on
    // to use.
    EXPECT_TRUE(fileJSON("recaps.json").contains(kQuery)) << bytes;
    s.reset();
  }
  // Fetch times of the wrong shape count as the start.
  writeFile(data / "recaps.times.json", R"({"The Office season 1 recap":"x"})");
  // The server starts on day 40 and takes that as the fetch time, so on day 69 the entry is 29
  // days old and no search is made.
  clock = kStart + 40 * kDay;
  site->clearLog();
  start();
  clock = kStart + 69 * kDay;
  ask("The Office", "1");
  EXPECT_EQ(searches(), 0u);
}

// A recaps.json that cannot be read at all is moved aside whole; when neither it nor a
// copy of damaged bytes can be kept aside, it is never written over in this run.
TEST_F(Recap, AnUnreadableCacheFileIsKeptAsideNeverWrittenOver) {
  // A folder under the file's name cannot be read as a file, and what lies inside shows whether it
  // was moved whole.
  fs::create_directories(data / "recaps.json/inside");
  start();
  EXPECT_TRUE(fs::is_directory(data / "recaps.json.unreadable/inside"));
  EXPECT_EQ(ask("The Office", "1").rec.status(), 200);
  // With the folder moved out of the way, saving works as usual.
  EXPECT_TRUE(fileJSON("recaps.json").contains(kQuery));
  s.reset();

  const struct {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"a folder", [&] { fs::create_directories(data / "recaps.json/inside"); }},
      {"bytes that do not decode", [&] { writeFile(data / "recaps.json", "{corrupt"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both rounds must begin without any of the three, whether file or folder, hence remove_all.
    for (const char* name : {"recaps.json", "recaps.json.unreadable", "recaps.times.json"}) fs::remove_all(data / name);
    c.make();
    // With each name for a copy already taken, the bad file can only stay where it is.
    testing::takeEveryAsideName(data / "recaps.json");
    start();
    testing::LogCapture logs;
    Asked a = ask("The Office", "1");
    EXPECT_EQ(a.rec.status(), 200);
    EXPECT_EQ(a.body.at("videos").as_array().size(), 5u);
    bool logged = false;
    for (const std::string& line : logs.lines()) {
      logged |= line.find("save recaps: " + (data / "recaps.json") + " could not be read, and is kept as it is") !=
                std::string::npos;
    }
    EXPECT_TRUE(logged);
    // The times are not written either, since they would not belong to the lists in the kept file.
    EXPECT_FALSE(fs::exists(data / "recaps.times.json"));
    // A new video-site key empties the cache, and leaves the kept file as it is.
    s->recaps().forgetFiles();
    // The comparison goes through a string view because == on two char pointers would compare
    // addresses, not text.
    if (std::string_view(c.what) == "a folder") {
      EXPECT_TRUE(fs::is_directory(data / "recaps.json/inside"));
    } else {
      EXPECT_EQ(fileText(data / "recaps.json"), "{corrupt");
    }
    s.reset();
  }
}

TEST_F(Recap, SavingAVideoSiteKeyEmptiesTheCacheAndItsFiles) {
  ServerParts parts;
  settingstest::StillRuns still;
  parts.settings.runs = &still;
  start(std::move(parts));
  ask("The Office", "1");
  ASSERT_TRUE(fs::exists(data / "recaps.json"));
  ASSERT_TRUE(fs::exists(data / "recaps.times.json"));
  // The key is changed the way the settings page would do it, through the handler, while the
  // server runs and holds the old entry in memory.
  http::Request r = testing::makeRequest({.method = "POST",
                                          .target = "/api/config",
                                          .headers = {{"Content-Type", "application/json"}},
                                          .body = R"({"youtubeKey":"yk2"})"});
  testing::Recorder rec;
  s->settings().handleSetConfig(r, rec);
  ASSERT_EQ(rec.status(), 204) << rec.body();
  EXPECT_FALSE(fs::exists(data / "recaps.json"));
  EXPECT_FALSE(fs::exists(data / "recaps.times.json"));
  // The same question as before: if only the files had been removed, the entry in memory would
  // still answer it.
  Asked a = ask("The Office", "1");
  EXPECT_EQ(a.body.at("videos").as_array().size(), 5u);
  auto logged = site->logged("/youtube/v3/search");
  ASSERT_EQ(logged.size(), 2u);
  // The new key is used without a restart.
  EXPECT_EQ(logged[1].q("key"), "yk2");
}

}  // namespace
}  // namespace vimbrel::server
