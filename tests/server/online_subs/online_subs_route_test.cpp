// POST /api/media/{id}/subtitles through the server's route table, with stand-ins of the
// subtitle services on loopback: the download kept in "dlsubs" and listed with the item,
// served as WebVTT by the subtitle route, the miss markers on the server's clock, the
// "another" steps, the refusals, the titles never asked about and the per-client cap.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <boost/json.hpp>
#include <filesystem>
#include <map>
#include <mutex>

#include "server/lookup_testing.h"
#include "server/online_subs/online_subs.h"
#include "server/online_subs/sub_testing.h"
#include "server/seams/private_pass.h"
#include "server/seams/subtitle_timing.h"
#include "server/server.h"
#include "support/clips.h"
#include "support/eventually.h"
#include "support/fake_clock.h"
#include "support/fake_service.h"
#include "support/files.h"
#include "support/http_testing.h"
#include "support/library_index.h"
#include "support/log_capture.h"
#include "support/make_server.h"
#include "support/temp_dir.h"

namespace vimbrel::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using subtesting::makeZip;
using subtesting::srtOf;
using testing::FakeService;

// A text easy to search for: the tests look for it in the captured log lines, and one checks that
// it went out as SubDL's api_key.
constexpr std::string_view kSubdlKey = "secret-subdl-key";

// With an empty OpenSubtitles key that provider supports no language, so a search in these tests
// asks Wizdom and then SubDL, and no third service.
struct SubKeys final : BuiltInKeys {
  std::string filmDatabase() const override { return {}; }
  std::string videoSite() const override { return {}; }
  std::string subDL() const override { return std::string(kSubdlKey); }
  std::string openSubtitles() const override { return {}; }
};

struct Ids final : TitleIds {
  std::string imdbOf(const std::string& key) const override {
    auto it = ids.find(key);
    // A title without an entry gives an empty ID, not an error.
    return it == ids.end() ? "" : it->second;
  }
  std::map<std::string, std::string> ids;
};

// The timing checks asked for, by item ID.
struct Timing final : SubtitleTiming {
  // The pass over the whole library records nothing, so what seen() returns comes from single
  // items alone.
  void checkLibrary(std::stop_token) override {}
  void checkItem(const media::Info& item, std::stop_token) override {
    // The check may arrive on another thread than the test's, so the writer and seen() share this
    // lock.
    std::lock_guard lock(mu);
    checked.push_back(item.ID);
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu);
    // The list is copied while the lock is held, so a test can compare it at leisure while further
    // checks come in.
    return checked;
  }
  std::mutex mu;
  std::vector<std::string> checked;
};

// A film of 2019 as the library's index keeps it.
media::Info film(const std::string& path, const std::string& title) { return lookuptesting::item(path, title, 2019); }

// SetUp prepares the services, the environment and the folders, but no server. A test first
// arranges its films and, where it matters, the services' answers, then calls start(), which
// writes the index files and builds the server. A change to movie after start() does not reach the
// index, while the services' answers may still be changed at any time.
class OnlineSubsRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    wizdom = FakeService::start();
    subdl = FakeService::start();
    ASSERT_TRUE(wizdom && subdl);
    ::setenv("VIMBREL_SERVICE_WIZDOM", wizdom->base().c_str(), 1);
    ::setenv("VIMBREL_SERVICE_SUBDL", subdl->base().c_str(), 1);
    ::setenv("VIMBREL_SERVICE_SUBDL_DOWNLOAD", subdl->base().c_str(), 1);
    ::setenv("VIMBREL_SERVICE_OPENSUBTITLES", (subdl->base() + "/os").c_str(), 1);
    fs::create_directories(films);
    fs::create_directories(closed);
    fs::create_directories(secret);
    // The keys are kind, title in lower case and year. The hidden film has an ID too, so its
    // refusal cannot be put down to a missing one; the private film shares title and year with the
    // open one.
    ids.ids = {{"movie:film:2019", "tt0100"}, {"movie:hidden:2019", "tt0200"}};
  }
  void TearDown() override {
    // The server goes first: its threads could still read the environment, and changing that under
    // them would be a data race.
    s.reset();
    for (const char* v : {"VIMBREL_SERVICE_WIZDOM", "VIMBREL_SERVICE_SUBDL", "VIMBREL_SERVICE_SUBDL_DOWNLOAD",
                          "VIMBREL_SERVICE_OPENSUBTITLES"}) {
      ::unsetenv(v);
    }
  }

  void start() {
    ASSERT_TRUE(testing::writeLibraryIndex(data / "library.v2.json", {movie, hidden}));
    // The private film goes into an index file of its own, apart from the two films of the
    // ordinary library.
    ASSERT_TRUE(testing::writeLibraryIndex(data / "private.v1.json", {secretFilm}));
    Config cfg;
    cfg.MediaDirs = std::vector<std::string>{films, closed};
    // The closed folder is in MediaDirs as well, so its film is part of the library and yet may
    // not be looked up outside.
    cfg.NoLookupDirs = {closed};
    cfg.PrivateDirs = {secret};
    ServerParts parts;
    // The parts are handed over as plain pointers to members of this fixture, so these must
    // outlive the server.
    parts.privatePass = &openPass;
    parts.keys = &keys;
    parts.titleIds = &ids;
    parts.clock = &clock;
    parts.refresh.subtitleTiming = &timing;
    s = testing::makeServer(data.path(), cfg, std::move(parts), 0);
    ASSERT_TRUE(s);
    // Requests go straight into the handler without a listener; the client's address is just the
    // text that post() passes along.
    front = s->handler();
  }

  // Wizdom's versions (id, name), each archive holding "<name>.srt" with the name as its text.
  void wizdomVersions(const std::vector<std::pair<int, std::string>>& versions) {
    std::string list = "[";
    for (const auto& [id, name] : versions) {
      // A length above 1 means an entry already follows the bracket, so a comma is due. The names
      // go in unescaped and must hold no quote or backslash. The pair (1, "Film") gives
      // [{"id":1,"versioname":"Film"}].
      if (list.size() > 1) list += ",";
      list += "{\"id\":" + std::to_string(id) + ",\"versioname\":\"" + name + "\"}";
      wizdom->on("/api/files/sub/" + std::to_string(id), {.body = makeZip({{name + ".srt", srtOf(name)}})});
    }
    // This replaces an earlier answer to the search, which lets a test go from a miss to a find on
    // the same server.
    wizdom->on("/api/search", {.body = list + "]"});
  }

  // Requests count as one client's unless remote names another address; a profile is named through
  // the headers.
  testing::Recorder post(const media::Info& item, const std::string& body, const std::string& remote = "127.0.0.1:40000",
                         std::vector<std::pair<std::string, std::string>> headers = {}) {
    return testing::callFront(front, "POST", "/api/media/" + item.ID + "/subtitles", body, remote, std::move(headers));
  }
  std::size_t outsideRequests() const { return wizdom->log().size() + subdl->log().size(); }
  std::string dl(const std::string& name) const { return data / ("dlsubs/" + name); }

  testing::TempDir data;
  testing::TempDir root;
  std::string films = root / "films";
  std::string closed = root / "closed";
  std::string secret = root / "secret";
  media::Info movie = film(films + "/Film.2019.1080p.WEB.mkv", "Film");
  media::Info hidden = film(closed + "/Hidden.2019.mkv", "Hidden");
  // A film of the private folders, which every request here may use.
  media::Info secretFilm = film(secret + "/Film.2019.mkv", "Film");
  // With this pass open, the 404 a private film gets from the subtitle route is not for want of
  // access.
  struct OpenPass final : PrivatePass {
    bool privateOK(const http::Request&, std::string_view) const override { return true; }
  } openPass;
  SubKeys keys;
  Ids ids;
  Timing timing;
  testing::FakeClock clock;
  testing::LogCapture logs;
  // Declared before the server, so that the services are still there while it is destroyed.
  std::unique_ptr<FakeService> wizdom, subdl;
  std::unique_ptr<Server> s;
  http::Handler front;
};

// The better match is listed second on purpose: Film.2019.1080p.WEB shares its four tokens with
// the film's file name and Other.Release none, so taking the first entry would fail here.
TEST_F(OnlineSubsRoute, AFoundFileIsKeptListedServedAndTimed) {
  wizdomVersions({{1, "Other.Release"}, {2, "Film.2019.1080p.WEB"}});
  start();
  auto rec = post(movie, R"({"lang":"he"})");
  ASSERT_EQ(rec.status(), 200) << rec.body();
  const boost::json::object answer = boost::json::parse(rec.body()).as_object();
  EXPECT_EQ(answer.at("found"), true);
  const boost::json::array& subs = answer.at("item").as_object().at("subs").as_array();
  ASSERT_EQ(subs.size(), 1u);
  const boost::json::object& sub = subs[0].as_object();
  EXPECT_EQ(sub.at("lang"), "he");
  EXPECT_EQ(sub.at("codec"), "srt");
  EXPECT_EQ(sub.at("text"), true);
  EXPECT_EQ(sub.at("external"), true);
  EXPECT_EQ(sub.at("downloaded"), true);
  // The answer says that the file was downloaded but not where it lies on the server's disk.
  EXPECT_FALSE(sub.contains("path"));

  const std::string file = dl(movie.ID + ".he.srt");
  EXPECT_EQ(testing::fileText(file), srtOf("Film.2019.1080p.WEB"));
  // The mask takes in the bits for owner, group and others, so the mode has to be exactly 0600.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  const auto lines = logs.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "subtitles Film: he from Wizdom (Film.2019.1080p.WEB.srt)"), lines.end());
  for (const std::string& l : lines) EXPECT_EQ(l.find(kSubdlKey), std::string::npos) << l;
  // The timing check may run after the answer was sent, so the test waits for it instead of
  // looking once.
  EXPECT_TRUE(testing::eventually([&] { return timing.seen() == std::vector<std::string>{movie.ID}; }));
  EXPECT_EQ(s->onlineSubs().subsOf(movie).size(), 1u);

  // Asked again: found at once, with nothing asked outside.
  wizdom->clearLog();
  EXPECT_EQ(boost::json::parse(post(movie, R"({"lang":"he"})").body()).as_object().at("found"), true);
  // Wizdom's log alone was cleared, so a sum of 0 also shows that SubDL was not asked by the first
  // request, which Wizdom had already satisfied.
  EXPECT_EQ(outsideRequests(), 0u);

  // The skip stands after the checks that need no ffmpeg, so those have run on any machine by the
  // time it is reached.
  if (!testing::haveFFmpeg()) GTEST_SKIP() << "ffmpeg is not installed: the WebVTT answer is not checked";
  // The last part of the path is the position in the item's list of subtitles. The film has none
  // of its own, so the download is number 0.
  auto vtt = testing::callFront(front, "GET", "/api/media/" + movie.ID + "/subs/0", "", "127.0.0.1:40000");
  EXPECT_EQ(vtt.status(), 200) << vtt.body();
  EXPECT_EQ(vtt.sentHeader("Content-Type"), "text/vtt; charset=utf-8");
  EXPECT_NE(vtt.body().find("Film.2019.1080p.WEB"), std::string::npos) << vtt.body();
}

// The lists read from the folder: by item, subtitle files only, after the item's own.
TEST_F(OnlineSubsRoute, TheFolderIsListedByItem) {
  media::Stream own;
  own.Codec = "subrip";
  own.Lang = "en";
  own.Text = true;
  // The film's own stream must be set before start(), which writes the film into the index that
  // the library answer is built from.
  movie.Subs = {own};
  start();
  const std::vector<std::string> names = {movie.ID + ".he.srt", movie.ID + ".fr.ASS", movie.ID + ".de.none",
                                         "other.en.vtt", "junk", "one.dot"};
  for (const std::string& name : names) {
    ASSERT_TRUE(testing::writeFile(dl(name), srtOf("x")));
  }
  const auto files = s->onlineSubs().files();
  // The part before the first dot is the item. Three names fall to the film, the .none marker
  // among them, and one to "other"; "junk" and "one.dot" lack a language or an ending and are left
  // out.
  EXPECT_EQ(files.size(), 2u);
  ASSERT_EQ(files.count(movie.ID), 1u);
  EXPECT_EQ(files.at(movie.ID).size(), 3u);
  EXPECT_EQ(files.at("other"), std::vector<std::string>{dl("other.en.vtt")});

  const auto subs = s->onlineSubs().subsOf(movie);
  // The marker counted by files() is dropped here: one stream of the film's own and two downloads
  // make three.
  ASSERT_EQ(subs.size(), 3u);
  EXPECT_EQ(subs[0], own);
  struct Want {
    int index;
    // The downloads follow in the order of their names, fr before he, and are numbered on from the
    // film's own stream. The codec is the ending in lower case, so .ASS gives ass, while the path
    // keeps the name as it is on disk.
    std::string codec, lang, path;
  } want[] = {{1, "ass", "fr", dl(movie.ID + ".fr.ASS")}, {2, "srt", "he", dl(movie.ID + ".he.srt")}};
  for (const Want& w : want) {
    const media::Stream& got = subs[static_cast<std::size_t>(w.index)];
    EXPECT_EQ(got.Index, w.index);
    EXPECT_EQ(got.Codec, w.codec);
    EXPECT_EQ(got.Lang, w.lang);
    EXPECT_EQ(got.Path, w.path);
    EXPECT_TRUE(got.Text && got.External && got.Downloaded);
  }
  EXPECT_EQ(s->onlineSubs().subsWith(movie, {}), movie.Subs);
  // Given the folder's files, subsWith gives the same list as subsOf, so a caller with many items
  // can read the folder once and pass each item its share.
  EXPECT_EQ(s->onlineSubs().subsWith(movie, files.at(movie.ID)), subs);

  // The library answer reads the folder once and shows them too.
  auto lib = testing::callFront(front, "GET", "/api/library", "", "127.0.0.1:40000");
  ASSERT_EQ(lib.status(), 200);
  // Stays 0 if the film is missing from the answer, so the check below fails then as well.
  std::size_t listed = 0;
  const boost::json::value answer = boost::json::parse(lib.body());
  for (const auto& v : answer.as_object().at("items").as_array()) {
    if (v.as_object().at("id").as_string() == movie.ID) listed = v.as_object().at("subs").as_array().size();
  }
  EXPECT_EQ(listed, 3u);
}

TEST_F(OnlineSubsRoute, RefusalsAndTitlesNeverAskedAbout) {
  wizdomVersions({{1, "Film"}});
  start();
  // The bad codes vary in case, length, characters and type. The padded body is valid JSON with a
  // good code and is refused all the same. The hidden and the private film have a good body and a
  // known item; they get the status of an ID that is not in the library.
  struct Case {
    const media::Info* item;
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {&movie, "not json", 400, "bad language\n"},
      {&movie, R"({"lang":"HE"})", 400, "bad language\n"},
      {&movie, R"({"lang":"e"})", 400, "bad language\n"},
      {&movie, R"({"lang":"hebr"})", 400, "bad language\n"},
      {&movie, R"({"lang":"../he"})", 400, "bad language\n"},
      {&movie, R"({"lang":5})", 400, "bad language\n"},
      {&movie, R"({"lang":"he","pad":")" + std::string(2000, 'x') + "\"}", 400, "bad language\n"},
      {&hidden, R"({"lang":"he"})", 404, "404 page not found\n"},
      {&secretFilm, R"({"lang":"he"})", 404, "404 page not found\n"},
  };
  for (const Case& c : cases) {
    auto rec = post(*c.item, c.body);
    EXPECT_EQ(rec.status(), c.status) << c.body.substr(0, 40);
    EXPECT_EQ(rec.body(), c.answer) << c.body.substr(0, 40);
  }
  media::Info unknown = film(films + "/Gone.mkv", "Gone");
  EXPECT_EQ(post(unknown, R"({"lang":"he"})").status(), 404);
  // A three-letter code passes, but no service takes it: no marker either.
  EXPECT_EQ(boost::json::parse(post(movie, R"({"lang":"heb"})").body()).as_object().at("found"), false);
  EXPECT_FALSE(fs::exists(dl(movie.ID + ".heb.none")));
  EXPECT_EQ(outsideRequests(), 0u);

  // Profiles: a request naming none is refused; a kids profile may not use an unrated
  // film, and nothing is asked outside for it.
  const auto adult = testing::chooseNewProfile(front, "Mum", "");
  auto none = post(movie, R"({"lang":"he"})", "127.0.0.9:1");
  EXPECT_EQ(none.status(), 401);
  EXPECT_EQ(none.body(), "choose a profile\n");
  const auto kid = testing::chooseNewProfile(front, "Kid", "kids", adult.token);
  auto limited = post(movie, R"({"lang":"he"})", "127.0.0.9:1", {{"X-Vimbrel-Profile", kid.token}});
  EXPECT_EQ(limited.status(), 404);
  EXPECT_EQ(outsideRequests(), 0u);
  // Neither a refusal nor a code that no service takes leaves a file or a marker behind.
  EXPECT_TRUE(testing::TempDir::namesIn(data / "dlsubs").empty());
}

TEST_F(OnlineSubsRoute, AMissIsRememberedForSeventyTwoHoursOnTheServersClock) {
  // Both services have to answer that they have nothing; a failure of one would be no miss and
  // leave no marker.
  wizdom->on("/api/search", {.body = "[]"});
  subdl->on("/api/v1/subtitles", {.body = R"({"status":false})"});
  start();
  EXPECT_EQ(boost::json::parse(post(movie, R"({"lang":"he"})").body()).as_object().at("found"), false);
  EXPECT_EQ(wizdom->log().size(), 1u);
  EXPECT_EQ(subdl->log().size(), 1u);
  EXPECT_TRUE(fs::exists(dl(movie.ID + ".he.none")));
  struct Step {
    std::chrono::hours after;
    // The logs are not cleared, so the numbers add up. The marker holds at 71 hours and has run
    // out at exactly 72, when the second search is made.
    std::size_t asked;  // searches made by then
  } steps[] = {{1h, 1}, {71h, 1}, {72h, 2}};
  // The clock moves only when the test moves it, so this is also the moment the marker was
  // written.
  const std::int64_t missedAt = clock.unixMillis();
  for (const Step& st : steps) {
    // Set from the moment of the miss and not advanced, so the steps do not add to each other.
    clock.set(missedAt + std::chrono::duration_cast<std::chrono::milliseconds>(st.after).count());
    EXPECT_EQ(boost::json::parse(post(movie, R"({"lang":"he"})").body()).as_object().at("found"), false);
    EXPECT_EQ(wizdom->log().size(), st.asked) << st.after.count() << "h";
  }
  // A find later removes the marker.
  clock.advance(73h);
  // The search at 72 hours missed as well; with 73 hours more, a marker renewed by it has run out
  // too, and Wizdom is asked again.
  wizdomVersions({{1, "Film"}});
  EXPECT_EQ(boost::json::parse(post(movie, R"({"lang":"he"})").body()).as_object().at("found"), true);
  EXPECT_FALSE(fs::exists(dl(movie.ID + ".he.none")));
}

// What a write cut short leaves in dlsubs (the atomic writer's temporary name) is no
// find: the services are asked, and the file found is the one listed.
TEST_F(OnlineSubsRoute, ALeftoverOfAWriteCutShortIsNoFind) {
  start();
  fs::create_directories(data / "dlsubs");
  // The name begins like a finished download and the text holds a proper cue, so neither a match
  // on the beginning of the name nor a look at the contents would tell it from a find.
  testing::writeFile(dl(movie.ID + ".he.srt.4711.tmp"), "1\n00:00:01,000 --> 00:00:02,000\nhalf\n");
  wizdomVersions({{1, "Film"}});
  EXPECT_EQ(boost::json::parse(post(movie, R"({"lang":"he"})").body()).as_object().at("found"), true);
  EXPECT_EQ(wizdom->log().size(), 2u) << "the search and the download";
  EXPECT_TRUE(fs::exists(dl(movie.ID + ".he.srt")));
}

// A service failing is no miss: nothing is written, the failure is logged with the
// service's name and without any address or key, and the next request asks again.
TEST_F(OnlineSubsRoute, FailuresAreLoggedAndNotRemembered) {
  wizdom->failAll(503);
  subdl->failAll(500);
  start();
  EXPECT_EQ(boost::json::parse(post(movie, R"({"lang":"he"})").body()).as_object().at("found"), false);
  EXPECT_TRUE(testing::TempDir::namesIn(data / "dlsubs").empty());
  const auto lines = logs.lines();
  // The search reports the last failure, so this is SubDL's 500 and not the 503 that Wizdom gave
  // before it.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "subtitles Film: SubDL: answered 500 Internal Server Error"),
            lines.end());
  for (const std::string& l : lines) {
    EXPECT_EQ(l.find(kSubdlKey), std::string::npos) << l;
    EXPECT_EQ(l.find("127.0.0.1:"), std::string::npos) << l;
  }
  (void)post(movie, R"({"lang":"he"})");
  // A marker would have held the second request back; two questions to each service show that none
  // was written.
  EXPECT_EQ(wizdom->log().size(), 2u);
  EXPECT_EQ(subdl->log().size(), 2u);
  // The key did go out with the request, so its absence from the log means something.
  EXPECT_EQ(subdl->log()[0].q("api_key"), kSubdlKey);
}

TEST_F(OnlineSubsRoute, AnotherStepsThroughTheVersionsThenStartsAgain) {
  wizdomVersions({{1, "Film.2019"}, {2, "Film.2019.1080p.WEB"}, {3, "Film"}});
  start();
  ASSERT_EQ(boost::json::parse(post(movie, R"({"lang":"he"})").body()).as_object().at("found"), true);
  EXPECT_EQ(testing::fileText(dl(movie.ID + ".he.srt")), srtOf("Film.2019.1080p.WEB"));
  // The first request kept the best match, which shares four tokens with the file name. The steps
  // go on to Film.2019 with two and Film with one. The third finds nothing left and keeps the file
  // on disk; the fourth starts again at the best.
  struct Step {
    bool found;
    std::string kept;  // the version on disk after the step
  } steps[] = {{true, "Film.2019"}, {true, "Film"}, {false, "Film"}, {true, "Film.2019.1080p.WEB"}};
  for (const Step& st : steps) {
    auto rec = post(movie, R"({"lang":"he","another":true})");
    ASSERT_EQ(rec.status(), 200);
    EXPECT_EQ(boost::json::parse(rec.body()).as_object().at("found"), st.found) << st.kept;
    EXPECT_EQ(testing::fileText(dl(movie.ID + ".he.srt")), srtOf(st.kept));
  }
  const auto lines = logs.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "subtitles Film: another he upload from Wizdom (Film.2019.srt)"),
            lines.end());
}

TEST_F(OnlineSubsRoute, OneClientsQuestionsAreCapped) {
  wizdom->on("/api/search", {.body = "[]"});
  subdl->on("/api/v1/subtitles", {.body = R"({"status":false})"});
  start();
  std::map<int, int> statuses;
  // The clock stands still, so the 1000 requests fall within one minute. With "another" a request
  // is not answered from a miss marker, so each one let through reaches Wizdom, and its log can be
  // compared with the cap.
  for (int i = 0; i < 1000; ++i) ++statuses[post(movie, R"({"lang":"he","another":true})").status()];
  EXPECT_EQ(statuses[200], static_cast<int>(kSubSearchesPerMinute));
  EXPECT_EQ(statuses[429], 1000 - static_cast<int>(kSubSearchesPerMinute));
  EXPECT_EQ(wizdom->log().size(), kSubSearchesPerMinute);
  // Another client, and the same one a minute later, may ask again.
  EXPECT_EQ(post(movie, R"({"lang":"he","another":true})", "127.0.0.7:1").status(), 200);
  clock.advance(61s);
  EXPECT_EQ(post(movie, R"({"lang":"he","another":true})").status(), 200);
  // A miss on "another" writes no marker, however often it is asked.
  EXPECT_TRUE(testing::TempDir::namesIn(data / "dlsubs").empty());
}

}  // namespace
}  // namespace vimbrel::server
