// Discovery, the wish list and an arrival through the real metadata store and the stand-in
// film database: what a household sees from a search to the title in its library.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/json.hpp>
#include <filesystem>

#include "server/history_testing.h"
#include "server/library/refresh_testing.h"
#include "server/server.h"
#include "support/fake_databases.h"
#include "support/meta_timing.h"
#include "support/http_testing.h"
#include "support/make_server.h"
#include "support/temp_dir.h"

namespace vimbrel::server {
namespace {

namespace bj = boost::json;
using historytest::record;
using testing::FakeDatabases;
using testing::Recorder;
using testing::RequestSpec;

// Runs a server over a temporary data folder and a fake film database, and follows requests
// through the HTTP handler to the JSON answers and the calls the fake logged. A test first calls
// start() with its films, which writes the library index and builds the server, then sends
// requests through call() and reads them with json(). The data folder belongs to the fixture
// rather than to the server, so a second start() replaces the library and keeps what the first
// server saved there.
class DiscoveryFlow : public ::testing::Test {
 protected:
  // The environment is exported here, before a test body can call start(), so it is in place when
  // the first server is built. A failed assertion in SetUp skips the test body, but TearDown still
  // runs.
  void SetUp() override {
    db = FakeDatabases::start();
    ASSERT_NE(db, nullptr);
    db->exportEnvironment();
  }
  void TearDown() override {
    // The server goes first, while the fake database, a member of the fixture, is still alive and
    // the variables are still set.
    s.reset();
    for (const char* name : {"VIMBREL_SERVICE_TMDB", "VIMBREL_SERVICE_TMDB_IMAGE", "VIMBREL_SERVICE_TVMAZE",
                             "VIMBREL_SERVICE_WIKIPEDIA", "VIMBREL_SERVICE_WIKIDATA"}) {
      ::unsetenv(name);
    }
  }
  // The server over a library of these films; the owner's film-database key is set.
  void start(const std::vector<media::Info>& films) {
    // The old server must be gone before its index file is replaced and a new server opens the
    // same folder.
    s.reset();
    historytest::writeIndex(data.path() + "/library.v2.json", films);
    Config cfg;
    cfg.MediaDirs = std::vector<std::string>{"/m"};
    cfg.TMDBKey = "k1";
    Server::Parts parts;
    parts.refresh.scans = &noScans;  // the index above is the library
    parts.metaStandIns.pause = &testing::noPause();
    s = ::vimbrel::testing::makeServer(data.path(), cfg, std::move(parts), 0);
    ASSERT_TRUE(s);
    s->refresher().toolsReady().raise();
    // The handler belongs to one server, so it is taken again after each start.
    front = s->handler();
  }
  Recorder call(std::string method, std::string target, std::string body = "",
                std::vector<std::pair<std::string, std::string>> headers = {}) {
    return testing::callFront(front, std::move(method), std::move(target), std::move(body), "127.0.0.1:40000",
                               std::move(headers));
  }
  // Returns the object by value because the parsed document is a temporary. A body that is not a
  // JSON object throws, which is why the tests check the status first where the answer matters.
  bj::object json(const Recorder& rec) { return bj::parse(rec.body()).as_object(); }

  testing::TempDir data;
  std::unique_ptr<FakeDatabases> db;
  refreshtest::NoScans noScans;
  std::unique_ptr<Server> s;
  http::Handler front;
  // Two films of one title, told apart by the year in their keys: movie:heat:1995 and
  // movie:heat:1986.
  const media::Info heat95 = record("/m/Heat (1995).mkv", "Heat", 1995);
  const media::Info heat86 = record("/m/Heat (1986).mkv", "Heat", 1986);
};

TEST_F(DiscoveryFlow, FromASearchToAnArrival) {
  start({heat95});
  // The 1995 film is in the library; the search offers the other one, with its picture.
  auto found = call("GET", "/api/discover?q=heat");
  ASSERT_EQ(found.status(), 200) << found.body();
  const bj::array results = json(found).at("results").as_array();
  ASSERT_EQ(results.size(), 1u) << found.body();
  const bj::object heat = results[0].as_object();
  EXPECT_EQ(heat.at("id").as_int64(), 31000);
  EXPECT_EQ(heat.at("year").as_int64(), 1986);
  // One search by the client costs one request to the database, sent with the key from Config.
  const auto searched = db->logged("/3/search/multi");
  ASSERT_EQ(searched.size(), 1u);
  EXPECT_EQ(searched[0].q("api_key"), "k1");
  EXPECT_EQ(searched[0].q("language"), "en-US");

  auto picture = call("GET", "/api/art/" + std::string(heat.at("poster").as_string()));
  EXPECT_EQ(picture.status(), 200);
  EXPECT_EQ(picture.sentHeader("Content-Type"), "image/jpeg");
  EXPECT_EQ(picture.body(), testing::tinyJPEG());
  // The poster name from the search result leads to this path at the database, with the size w342
  // added by the server.
  EXPECT_EQ(db->logged("/t/p/w342/p31000.jpg").size(), 1u);

  auto title = call("GET", "/api/discover/movie/949");
  ASSERT_EQ(title.status(), 200) << title.body();
  EXPECT_EQ(json(title).at("inLibrary").as_string(), "movie:heat:1995");

  auto wished = call("POST", "/api/wishlist", R"({"kind":"movie","id":31000})");
  ASSERT_EQ(wished.status(), 200) << wished.body();
  EXPECT_EQ(json(wished).at("cert").as_string(), "R");
  // 949 is the film already in the library, so the wish is refused with 409, and the count below
  // stays at one.
  EXPECT_EQ(call("POST", "/api/wishlist", R"({"kind":"movie","id":949})").status(), 409);
  EXPECT_EQ(json(call("GET", "/api/wishlist")).at("wishes").as_array().size(), 1u);

  // The film reaches the library; the refresh's sync matches it and the wish arrives.
  start({heat95, heat86});
  // The wish for 31000 was saved by the previous server in the same data folder. The refresh has
  // to finish before the checks below, which read its results at once.
  s->refresher().refreshNow();
  EXPECT_EQ(s->metadata()->records().record("movie:heat:1986")->tmdb, 31000);
  EXPECT_TRUE(json(call("GET", "/api/wishlist")).at("wishes").as_array().empty());
  const bj::object library = json(call("GET", "/api/library"));
  // Asserted before the array is read, since at() throws on a missing key.
  ASSERT_TRUE(library.contains("arrived")) << bj::serialize(library.at("items"));
  const bj::array arrived = library.at("arrived").as_array();
  ASSERT_EQ(arrived.size(), 1u);
  EXPECT_EQ(arrived[0].at("key").as_string(), "movie:heat:1986");
  EXPECT_EQ(arrived[0].at("id").as_int64(), 31000);
  // A new arrival has no "seen" member at all. After the POST below it is still listed, now with
  // "seen" true.
  EXPECT_FALSE(arrived[0].as_object().contains("seen"));
  EXPECT_EQ(call("POST", "/api/wishlist/seen").status(), 204);
  EXPECT_TRUE(json(call("GET", "/api/library")).at("arrived").as_array()[0].at("seen").as_bool());
}

TEST_F(DiscoveryFlow, AKidsProfileSeesOnlyTitlesCertifiedForItsAge) {
  // With an empty library neither film can be missing from the results because the household owns
  // it, so the certification alone decides.
  start({});
  const std::string token = testing::chooseNewProfile(front, "Kid", "kids").token;
  ASSERT_FALSE(token.empty());
  const std::vector<std::pair<std::string, std::string>> kid = {{"X-Vimbrel-Profile", token}};
  // Solaris (1972) is certified PG in the fake, the 2002 film PG-13.
  auto found = call("GET", "/api/discover?q=solaris", "", kid);
  ASSERT_EQ(found.status(), 200) << found.body();
  std::vector<std::int64_t> ids;
  // Kept in a local because the loop below walks an array inside it; a temporary object could be
  // destroyed before the first step.
  const bj::object answer = json(found);
  for (const auto& r : answer.at("results").as_array()) ids.push_back(r.at("id").as_int64());
  // Comparing the whole list shows both that 593 is offered and that nothing else is.
  EXPECT_EQ(ids, std::vector<std::int64_t>{593}) << found.body();
  // A title too old for the profile answers 404, like one that does not exist. The next line shows
  // that the same profile can open a permitted title by the same route.
  EXPECT_EQ(call("GET", "/api/discover/movie/2103", "", kid).status(), 404);
  EXPECT_EQ(call("GET", "/api/discover/movie/593", "", kid).status(), 200);
}

}  // namespace
}  // namespace vimbrel::server
