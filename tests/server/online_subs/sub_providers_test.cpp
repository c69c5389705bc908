// The online subtitle providers against loopback stand-ins of the three services (one
// over TLS with an authority made here): their requests, the release-name ranking, the
// archive pick, the walk from one service to the next, and what hostile answers get.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "server/online_subs/sub_providers.h"
#include "server/online_subs/sub_rules.h"
#include "server/online_subs/sub_testing.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"
#include "support/tls_service.h"

namespace vimbrel::server {
namespace {

using namespace std::chrono_literals;
using subtesting::makeZip;
using subtesting::srtOf;
using testing::FakeService;

// Splits into show, s01e02, 1080p, web, x264 and grp for the scoring; the ending earns nothing.
const std::string kEpisodeFile = "Show.S01E02.1080p.WEB.x264-GRP.mkv";

TEST(SubRanking, ScoresRankAndPick) {
  // A shared token gives 1, a quality token such as 1080p or web 2 more, and the last token 3
  // more, once. The first case is 1 + 1 + 3 + 3 + 1 + 4 = 13; in the third, show counts twice and
  // earns the bonus once, 1 + 1 + 3 = 5.
  struct Case {
    std::string release;
    std::string file;
    int score;
  } cases[] = {
      {"Show.S01E02.1080p.WEB.x264-GRP", kEpisodeFile, 13},  // show 1, s01e02 1, 1080p 3, web 3, x264 1, grp 4
      {"Other.Film.2019", kEpisodeFile, 0},
      {"SHOW show", "show.mkv", 5},           // a repeated token counts each time; case is ignored
      {"Show.720p", "show.720p.mkv", 7},      // the last token and a quality token: 4 + 2, and show 1
      {"", kEpisodeFile, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(matchScore(c.release, c.file), c.score) << c.release;

  const std::vector<std::string> names = {"Nothing.Alike", "Show.S01E02.HDTV", "Show.S01E02.1080p.WEB.x264-GRP",
                                          "Show.S01E02.HDTV"};
  EXPECT_EQ(bestMatch(names, kEpisodeFile), 2u);
  // The two HDTV names share show and s01e02 with the file and so tie; ties keep the order of the
  // list, 1 before 3. The name with nothing in common comes last but is not dropped.
  EXPECT_EQ(ranked(names, kEpisodeFile), (std::vector<std::size_t>{2, 1, 3, 0}));
  // Where nothing matches, the first name is still chosen: a score of 0 is no refusal.
  EXPECT_EQ(bestMatch({"a", "b"}, "zzz"), 0u);
}

TEST(SubRules, LanguageCodesAndSubtitleBytes) {
  for (const char* good : {"he", "en", "heb"}) EXPECT_TRUE(isLanguageCode(good)) << good;
  // Two or three lower-case letters pass. Refusing dots and slashes matters because the code
  // becomes part of a file name.
  for (const char* bad : {"", "h", "HE", "hebr", "h1", "../", "e n"}) EXPECT_FALSE(isLanguageCode(bad)) << bad;
  EXPECT_TRUE(looksLikeSubtitle(srtOf("Hello"), ".srt"));
  EXPECT_TRUE(looksLikeSubtitle("WEBVTT\n\n00:01.000 --> 00:02.000\nHi\n", ".vtt"));
  EXPECT_TRUE(looksLikeSubtitle("[Events]\nDialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,Hi\n", ".ass"));
  EXPECT_FALSE(looksLikeSubtitle("<!DOCTYPE html><html><body>Log in</body></html>", ".srt"));
  // The literal is split because the E of ELF would otherwise be read as part of the hex escape.
  // The length of 36 is given because the text holds NUL bytes, at which a plain C string would
  // end. It has a proper timing line, so that alone must not be enough.
  EXPECT_FALSE(looksLikeSubtitle(std::string("\x7f" "ELF\0\0 00:00:01,000 --> 00:00:02,000", 36), ".srt"));
  // The ending counts too: the same bytes that pass as .srt fail under an ending that is no
  // subtitle kind.
  EXPECT_FALSE(looksLikeSubtitle(srtOf("Hello"), ".exe"));
}

TEST(SubArchive, PicksTheEpisodesSrtAndNeverTheFolders) {
  const std::string zip = makeZip({{"Show.S01E01.srt", srtOf("one")},
                                   {"Show.S01E02.ass", "[Events]\nDialogue: x\n"},
                                   {"subs/deeper/Show.S01E02.srt", srtOf("two")},
                                   {"readme.txt", "hello"}});
  // Two entries name the episode, an .ass and an .srt; the .srt wins although it comes later and
  // lies in a folder.
  auto got = unzipSubtitle(zip, 1, 2);
  ASSERT_TRUE(got) << got.error().message();
  // The folders of the entry are cut from the name that is handed on.
  EXPECT_EQ(got->name, "Show.S01E02.srt");
  EXPECT_EQ(got->bytes, srtOf("two"));
  // A film: the first .srt.
  auto film = unzipSubtitle(zip, 0, 0);
  ASSERT_TRUE(film);
  EXPECT_EQ(film->name, "Show.S01E01.srt");
  // "1x02" names the episode too; a later entry with an equal score does not replace it.
  auto x = unzipSubtitle(makeZip({{"a.ass", "x"}, {"show 1x02.ass", "y"}, {"b 1x02.ass", "z"}}), 1, 2);
  ASSERT_TRUE(x);
  // The first entry is a subtitle too but does not name the episode, so it loses to the second;
  // the third only ties with it.
  EXPECT_EQ(x->name, "show 1x02.ass");

  // An archive that reads well but holds no subtitle is a miss. One that cannot be read gives
  // another error, as a search treats misses and failures differently.
  EXPECT_TRUE(unzipSubtitle(makeZip({{"readme.txt", "x"}}), 0, 0).error().is(errNoSubs()));
  auto broken = unzipSubtitle("<html>not a zip</html>", 0, 0);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message().starts_with("subtitle archive: ")) << broken.error().message();
}

// A zip whose headers say an entry holds 100 bytes while it unpacks to 16 MiB: the read
// stops at the cap instead of trusting the header. An entry that says it is large is
// never opened.
TEST(SubArchive, ZipBombsAreCutWhileReading) {
  const std::string big(16 * 1024 * 1024, '0');
  std::string zip = makeZip({{"bomb.srt", big}});
  // Makes sure that the archive is far smaller than its contents; otherwise the test would prove
  // nothing about expansion.
  ASSERT_LT(zip.size(), 100u * 1024);
  EXPECT_TRUE(unzipSubtitle(zip, 0, 0).error().is(errNoSubs())) << "the header's size alone keeps it closed";
  // The sizes in the local header (offset 22) and the central directory (offset 24) lie.
  auto patch = [&zip](const char* signature, std::size_t offset) {
    // Starting again one byte further finds each place with the signature. The four bytes are
    // copied in the machine's own order, which has to be little-endian to match the zip format.
    for (std::size_t at = zip.find(signature); at != std::string::npos; at = zip.find(signature, at + 1)) {
      const std::uint32_t small = 100;
      std::memcpy(zip.data() + at + offset, &small, 4);
    }
  };
  // Both copies of the size are changed, so the two headers agree with each other and contradict
  // only the data.
  patch("PK\x03\x04", 22);
  patch("PK\x01\x02", 24);
  auto got = unzipSubtitle(zip, 0, 0);
  ASSERT_FALSE(got);
  // The entry now passes the check on its stated size and is opened, so the error is that of a
  // failed read and no longer the plain miss from above.
  EXPECT_TRUE(got.error().message().starts_with("subtitle archive: ")) << got.error().message();
}

// The three services on loopback stand-ins.
class Providers : public ::testing::Test {
 protected:
  void SetUp() override {
    wizdom = FakeService::start();
    subdl = FakeService::start();
    subdlFiles = FakeService::start();
    opensubs = FakeService::start();
    ASSERT_TRUE(wizdom && subdl && subdlFiles && opensubs);
    auto made = testing::TestAuthority::make(certs.path());
    ASSERT_TRUE(made) << "the openssl tool could not make a test authority";
    authority = *made;
    files = testing::TlsFakeService::start(authority);
    ASSERT_TRUE(files);
  }

  // Each provider gets a client of its own, so a test can shorten one provider's time-out and
  // leave the others at 10 seconds.
  net::Client client(std::chrono::milliseconds timeout = 10s) const { return net::Client(timeout, authority.caFile); }
  std::unique_ptr<SubProvider> makeWizdom(std::chrono::milliseconds timeout = 10s) const {
    return std::make_unique<WizdomProvider>(wizdom->base(), client(timeout));
  }
  std::unique_ptr<SubProvider> makeSubDL(const std::string& key = "sd-key") const {
    return std::make_unique<SubDLProvider>(key, subdl->base(), subdlFiles->base(), client());
  }
  std::unique_ptr<SubProvider> makeOpenSubs(const std::string& key = "os-key") const {
    // This provider's base already holds the /api/v1 part; the other two are given the bare
    // address and add their paths themselves.
    return std::make_unique<OpenSubtitlesProvider>(key, opensubs->base() + "/api/v1", client());
  }

  // Wizdom with versions (id, name) whose archives hold "<name>.srt".
  void wizdomVersions(const std::vector<std::pair<int, std::string>>& versions) {
    std::string list = "[";
    for (const auto& [id, name] : versions) {
      if (list.size() > 1) list += ",";
      list += "{\"id\":" + std::to_string(id) + ",\"versioname\":\"" + name + "\"}";
      wizdom->on("/api/files/sub/" + std::to_string(id),
                 {.contentType = "application/zip", .body = makeZip({{name + ".srt", srtOf(name)}})});
    }
    wizdom->on("/api/search", {.body = list + "]"});
  }
  // The url in the answer is only a path, which the provider joins to the download address. The
  // archive puts a text file and an .ass before the .srt, so taking the first entry would give the
  // wrong file.
  void subdlHas(const std::string& release) {
    subdl->on("/api/v1/subtitles",
              {.body = R"({"status":true,"subtitles":[{"release_name":")" + release + R"(","url":"/subtitle/7.zip"}]})"});
    subdlFiles->on("/subtitle/7.zip", {.contentType = "application/zip",
                                       .body = makeZip({{"readme.txt", "x"},
                                                        {release + ".ass", "[Events]\nDialogue: 0,x\n"},
                                                        {"Subs/" + release + ".srt", srtOf("sd")}})});
  }
  void opensubsHas(const std::string& fileName) {
    opensubs->on("/api/v1/subtitles",
                 {.body = R"({"data":[{"attributes":{"release":"Film.2019","files":[]}},)"
                          R"({"attributes":{"release":"Film.2019.1080p","files":[{"file_id":42,"file_name":"x"}]}}]})"});
    opensubs->on("/api/v1/download", {.body = R"({"link":")" + files->base() + R"(/file/42","file_name":")" + fileName + "\"}"});
    files->on("/file/42", {.contentType = "application/x-subrip", .body = srtOf("os")});
  }

  Result<FoundSub> search(const std::vector<const SubProvider*>& providers, SubQuery q) {
    // The empty context sets no time limit of the caller's, so the providers' own clients bound
    // the search.
    return searchSubs(SubContext{}, providers, q);
  }

  testing::TempDir certs;
  testing::TestAuthority authority;
  std::unique_ptr<FakeService> wizdom, subdl, subdlFiles, opensubs;
  std::unique_ptr<testing::TlsFakeService> files;
};

TEST_F(Providers, WizdomAsksByIdAndPicksTheBestOrTheNextVersions) {
  wizdomVersions({{11, "Show.S01E02.HDTV"}, {12, "Show.S01E02.1080p.WEB.x264-GRP"}, {13, "Other"}});
  auto w = makeWizdom();
  SubQuery q{.imdb = "tt0123", .season = 1, .episode = 2, .lang = "he", .fileName = kEpisodeFile};
  auto best = w->fetch({}, q);
  ASSERT_TRUE(best) << best.error().message();
  // Version 12 matches the whole file name and wins over version 11, which the service lists
  // first.
  EXPECT_EQ(best->name, "Show.S01E02.1080p.WEB.x264-GRP.srt");
  const auto asked = wizdom->logged("/api/search");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].q("action"), "by_id");
  EXPECT_EQ(asked[0].q("imdb"), "tt0123");
  EXPECT_EQ(asked[0].q("season"), "1");
  EXPECT_EQ(asked[0].q("episode"), "2");
  EXPECT_EQ(asked[0].headers.at("user-agent"), "Vimbrel v0.1");
  // The skip counts along the ranking and not along the service's list: 0 is version 12, 1 is
  // version 11, 2 is version 13, and 3 is past the end, which is a miss.
  struct Step {
    int skip;
    std::string name;  // "" for none left
  } steps[] = {{1, "Show.S01E02.HDTV.srt"}, {2, "Other.srt"}, {3, ""}};
  for (const Step& s : steps) {
    q.skip = s.skip;
    auto got = w->fetch({}, q);
    if (s.name.empty()) {
      EXPECT_TRUE(!got && got.error().is(errNoSubs())) << s.skip;
    } else {
      ASSERT_TRUE(got) << s.skip;
      EXPECT_EQ(got->name, s.name);
    }
  }
  // A film is asked without season and episode.
  wizdom->clearLog();
  (void)w->fetch({}, SubQuery{.imdb = "tt9", .lang = "he", .fileName = "Film.mkv"});
  ASSERT_EQ(wizdom->logged("/api/search").size(), 1u);
  // Season and episode stay at 0 for a film, and the parameters are then left out, not sent as 0.
  EXPECT_FALSE(wizdom->logged("/api/search")[0].has("season"));
}

TEST_F(Providers, SubDLAndOpenSubtitlesAskWithTheirKeysAndFormats) {
  subdlHas("Show.S01E02.1080p");
  auto sd = makeSubDL();
  auto got = sd->fetch({}, SubQuery{.imdb = "tt0123", .season = 1, .episode = 2, .lang = "en", .fileName = kEpisodeFile});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->name, "Show.S01E02.1080p.srt");
  const auto a = subdl->logged("/api/v1/subtitles").at(0);
  EXPECT_EQ(a.q("api_key"), "sd-key");
  EXPECT_EQ(a.q("imdb_id"), "tt0123");
  // SubDL gets the language in upper case; OpenSubtitles, further down, gets the same code as it
  // was given.
  EXPECT_EQ(a.q("languages"), "EN");
  EXPECT_EQ(a.q("subs_per_page"), "30");
  EXPECT_EQ(a.q("type"), "tv");
  EXPECT_EQ(a.q("season_number"), "1");
  EXPECT_EQ(a.q("episode_number"), "2");
  // The service lists one release, so skipping one leaves nothing.
  EXPECT_TRUE(sd->fetch({}, SubQuery{.imdb = "tt1", .lang = "en", .skip = 1}).error().is(errNoSubs()));

  // OpenSubtitles: its download link is https, served by a server the test's authority
  // signed; the entry without files gives nothing; a name of no subtitle kind is renamed.
  opensubsHas("subtitle");
  auto os = makeOpenSubs();
  auto file = os->fetch({}, SubQuery{.imdb = "tt0001234", .lang = "en", .fileName = "Film.2019.1080p.mkv"});
  ASSERT_TRUE(file) << file.error().message();
  // The service offers the name "subtitle" with no ending, so .srt is added.
  EXPECT_EQ(file->name, "subtitle.srt");
  EXPECT_EQ(file->bytes, srtOf("os"));
  EXPECT_EQ(files->requests(), 1);
  const auto list = opensubs->logged("/api/v1/subtitles").at(0);
  // The service gets the bare number: the tt and the leading zeros of tt0001234 are cut off.
  EXPECT_EQ(list.q("imdb_id"), "1234");
  EXPECT_EQ(list.q("languages"), "en");
  EXPECT_EQ(list.q("order_by"), "download_count");
  EXPECT_EQ(list.headers.at("api-key"), "os-key");
  EXPECT_EQ(list.headers.at("accept"), "application/json");
  EXPECT_EQ(opensubs->logged("/api/v1/download").at(0).method, "POST");
  EXPECT_EQ(opensubs->logged("/api/v1/download").at(0).body, R"({"file_id":42})");
  EXPECT_EQ(opensubs->logged("/api/v1/download").at(0).headers.at("api-key"), "os-key");

  // Without the test's authority the certificate is refused: no file.
  OpenSubtitlesProvider untrusting("os-key", opensubs->base() + "/api/v1", net::Client(10s));
  auto refused = untrusting.fetch({}, SubQuery{.imdb = "tt1234", .lang = "en"});
  ASSERT_FALSE(refused);
  // The error says neither which address failed nor why.
  EXPECT_EQ(refused.error().message(), "request failed");

  // Keys and languages: who is asked at all.
  EXPECT_FALSE(makeSubDL("")->supports("en"));
  // A provider without its key reports that it supports no language, so the search passes it over
  // without a request or a failure.
  EXPECT_FALSE(makeOpenSubs("")->supports("en"));
  EXPECT_FALSE(makeOpenSubs()->supports("heb"));
  EXPECT_TRUE(makeWizdom()->supports("he"));
  EXPECT_FALSE(makeWizdom()->supports("en"));
}

// A stand-in last in line, so that every real provider has one after it.
struct Backup final : SubProvider {
  // It answers at once and takes any language, so when its name comes back, the providers before
  // it were all passed over.
  Result<SubFile> fetch(const SubContext&, const SubQuery&) const override { return SubFile{srtOf("b"), "b.srt"}; }
  std::string name() const override { return "Backup"; }
  bool supports(std::string_view) const override { return true; }
};

// Each provider found, not found, down, slow (cut at its own client's time-out, far
// below the stand-in's delay) and giving a page instead of a subtitle: the file comes
// from it, or from the one after it.
TEST_F(Providers, TheSearchWalksOnPastMissesFailuresAndNonSubtitles) {
  const std::string html = "<!DOCTYPE html><html>Log in</html>";
  // The order has to match the names array further down, which is indexed by the value of the
  // enum.
  enum class Is { found, notFound, down, slow, notSubtitle };
  struct Setup {
    std::string name;
    FakeService* fake;
    // Arranges only what differs between the services, the miss and the page in place of a
    // subtitle. Being down or slow is the same for each and is set in the loop.
    std::function<void(Is)> arrange;
  };
  // In the order of the search, so that the setup at index at + 1 is the provider to be asked
  // next.
  Setup setups[] = {
      {"Wizdom", wizdom.get(),
       [&](Is is) {
         if (is == Is::notFound) wizdom->on("/api/search", {.body = "[]"});
         if (is == Is::notSubtitle) wizdom->on("/api/files/sub/1", {.body = makeZip({{"Film.srt", html}})});
       }},
      {"SubDL", subdl.get(),
       [&](Is is) {
         if (is == Is::notFound) subdl->on("/api/v1/subtitles", {.body = R"({"status":false,"subtitles":[]})"});
         if (is == Is::notSubtitle) subdlFiles->on("/subtitle/7.zip", {.body = makeZip({{"Film.srt", html}})});
       }},
      {"OpenSubtitles", opensubs.get(),
       [&](Is is) {
         if (is == Is::notFound) opensubs->on("/api/v1/subtitles", {.body = R"({"data":[]})"});
         if (is == Is::notSubtitle) files->on("/file/42", {.contentType = "text/html", .body = html});
       }},
  };
  const char* names[] = {"found", "not found", "down", "slow", "not a subtitle"};
  const SubQuery he{.imdb = "tt1", .lang = "he", .fileName = "Film.2019.mkv"};
  for (std::size_t at = 0; at < std::size(setups); ++at) {
    for (Is is : {Is::found, Is::notFound, Is::down, Is::slow, Is::notSubtitle}) {
      const std::string what = setups[at].name + " " + names[static_cast<int>(is)];
      for (FakeService* f : {wizdom.get(), subdl.get(), opensubs.get()}) {
        f->failAll(std::nullopt);
        f->slow(0ms);
        f->clearLog();
      }
      wizdomVersions({{1, "Film.2019"}});
      subdlHas("Film.2019");
      // A 404 counts as a miss, so the providers before the one under test are passed over without
      // a failure.
      opensubsHas("film.srt");
      // The ones before it have nothing.
      for (std::size_t before = 0; before < at; ++before) setups[before].fake->failAll(404);
      // Has to come after the three calls above, which would otherwise overwrite the miss or the
      // page it sets.
      setups[at].arrange(is);
      if (is == Is::down) setups[at].fake->failAll(503);
      if (is == Is::slow) setups[at].fake->slow(3s);
      const std::chrono::milliseconds timeout = is == Is::slow ? 300ms : 10s;
      std::vector<std::unique_ptr<SubProvider>> owned;
      owned.push_back(makeWizdom(at == 0 ? timeout : 10s));
      owned.push_back(std::make_unique<SubDLProvider>("sd-key", subdl->base(), subdlFiles->base(),
                                                      client(at == 1 ? timeout : 10s)));
      owned.push_back(std::make_unique<OpenSubtitlesProvider>("os-key", opensubs->base() + "/api/v1",
                                                              client(at == 2 ? timeout : 10s)));
      owned.push_back(std::make_unique<Backup>());
      // The search takes plain pointers in the order to ask; owned keeps the providers alive
      // meanwhile.
      std::vector<const SubProvider*> all;
      for (const auto& p : owned) all.push_back(p.get());
      auto got = search(all, he);
      ASSERT_TRUE(got) << what << ": " << got.error().message();
      // For SubDL at index 1, a find is named SubDL and the other four outcomes lead to
      // OpenSubtitles; past the last service it is Backup.
      const std::string next = at + 1 < std::size(setups) ? setups[at + 1].name : "Backup";
      EXPECT_EQ(got->provider, is == Is::found ? setups[at].name : next) << what;
      if (at + 1 < std::size(setups)) {
        // The check works both ways: after a find the next service must not be asked, and after
        // anything else it must be.
        EXPECT_EQ(setups[at + 1].fake->log().empty(), is == Is::found) << what << ": the next one is asked";
      }
    }
  }
  // The last round left the first two services answering 404, so they are put right before the
  // checks below.
  for (FakeService* f : {wizdom.get(), subdl.get(), opensubs.get()}) {
    f->failAll(std::nullopt);
    f->slow(0ms);
  }
  auto w = makeWizdom();
  auto sd = makeSubDL();
  auto os = makeOpenSubs();
  const std::vector<const SubProvider*> all = {w.get(), sd.get(), os.get()};
  wizdomVersions({{1, "Film.2019"}});
  subdlHas("Film.2019");
  opensubsHas("film.srt");
  const SubQuery heQuery = he;

  // English skips Wizdom; a three-letter code asks nobody.
  wizdom->clearLog();
  // SubDL supports English but has nothing here, so the answer must come from the provider after
  // it.
  subdl->failAll(404);
  auto en = search(all, SubQuery{.imdb = "tt1", .lang = "en", .fileName = "Film.2019.1080p.mkv"});
  ASSERT_TRUE(en);
  EXPECT_EQ(en->provider, "OpenSubtitles");
  EXPECT_TRUE(wizdom->log().empty());
  subdl->clearLog();
  // With no provider to ask, the result is a plain miss and no failure.
  EXPECT_TRUE(search(all, SubQuery{.imdb = "tt1", .lang = "heb"}).error().is(errNoSubs()));
  EXPECT_TRUE(wizdom->log().empty() && subdl->log().empty());

  // Every one failing: the last failure, named by its provider; every one empty: none.
  wizdom->failAll(500);
  subdl->failAll(500);
  opensubs->failAll(502);
  auto failed = search(all, heQuery);
  ASSERT_FALSE(failed);
  // Three providers failed; the error kept is that of the last, with its name in front.
  EXPECT_EQ(failed.error().message(), "OpenSubtitles: answered 502 Bad Gateway");
  opensubs->failAll(404);
  subdl->failAll(404);
  wizdom->failAll(404);
  // The same providers answering 404 give a miss, which a caller may remember, unlike a failure.
  EXPECT_TRUE(search(all, heQuery).error().is(errNoSubs()));
}

// What hostile or broken answers get: nothing kept, nothing unbounded, no other host asked.
TEST_F(Providers, HostileAnswersAreRefused) {
  // Serves a proper subtitle archive, so a provider that went there would come back with a file
  // and the test would notice.
  auto other = FakeService::start();
  ASSERT_TRUE(other);
  other->on("/stolen.zip", {.body = makeZip({{"a.srt", srtOf("x")}})});
  auto w = makeWizdom();
  const SubQuery q{.imdb = "tt1", .lang = "he", .fileName = "Film.mkv"};
  // The cases with a bad search answer leave the file's answer empty, since the provider does not
  // get as far as asking for it.
  struct Case {
    const char* what;
    FakeService::Answer search;
    FakeService::Answer file;
    std::string error;  // "" for none found; else the error's text
    std::string name;   // the name handed on, when a file comes
  } cases[] = {
      {"not JSON", {.body = "{oops"}, {}, "", ""},
      {"an object, not a list", {.body = R"({"id":1})"}, {}, "", ""},
      {"50 MB answer", {.body = "[" + std::string(50 * 1000 * 1000, ' ') + "]"}, {}, "", ""},
      {"redirect to another host",
       {.body = R"([{"id":1,"versioname":"Film"}])"},
       {.status = 302, .headers = {{"Location", other->base() + "/stolen.zip"}}},
       "answered 302 Found",
       ""},
      {"traversing entry names",
       {.body = R"([{"id":1,"versioname":"Film"}])"},
       {.body = makeZip({{"../../../etc/cron.d/evil.srt", srtOf("x")}})},
       "",
       "evil.srt"},
      {"an archive cut short",
       {.body = R"([{"id":1,"versioname":"Film"}])"},
       {.body = makeZip({{"a.srt", srtOf("x")}}).substr(0, 40)},
       "subtitle archive: ",
       ""},
  };
  for (const Case& c : cases) {
    wizdom->on("/api/search", c.search);
    // Both answers are set anew for each case, so nothing is carried over from the one before.
    wizdom->on("/api/files/sub/1", c.file);
    auto got = w->fetch({}, q);
    if (!c.name.empty()) {
      ASSERT_TRUE(got) << c.what << ": " << got.error().message();
      // Of ../../../etc/cron.d/evil.srt only the last part is handed on, so the entry cannot
      // choose a folder.
      EXPECT_EQ(got->name, c.name) << c.what;
    } else if (c.error.empty()) {
      // For Wizdom an unreadable or oversized search answer counts as a miss; OpenSubtitles
      // reports a malformed one as an error, as the checks below show.
      EXPECT_TRUE(!got && got.error().is(errNoSubs())) << c.what;
    } else {
      ASSERT_FALSE(got) << c.what;
      // Only the beginning is compared, as the cause that follows the archive prefix is not fixed
      // by this test.
      EXPECT_TRUE(got.error().message().starts_with(c.error)) << c.what << ": " << got.error().message();
    }
  }
  EXPECT_TRUE(other->log().empty()) << "a redirect to another host is never followed";

  // An OpenSubtitles link that is not https, and answers of the wrong shape.
  auto os = makeOpenSubs();
  opensubs->on("/api/v1/subtitles", {.body = R"({"data":[{"attributes":{"release":"F","files":[{"file_id":1}]}}]})"});
  opensubs->on("/api/v1/download", {.body = R"({"link":")" + other->base() + R"(/stolen.zip","file_name":"a.srt"})"});
  // The link is refused for its plain http before anything is sent; the empty log at the end
  // confirms it.
  EXPECT_EQ(os->fetch({}, SubQuery{.imdb = "tt1", .lang = "en"}).error().message(), "unexpected download link");
  opensubs->on("/api/v1/download", {.body = "<html>"});
  EXPECT_EQ(os->fetch({}, SubQuery{.imdb = "tt1", .lang = "en"}).error().message(), "unexpected answer");
  opensubs->on("/api/v1/subtitles", {.body = "[]"});
  EXPECT_EQ(os->fetch({}, SubQuery{.imdb = "tt1", .lang = "en"}).error().message(), "unexpected answer");
  opensubs->on("/api/v1/subtitles", {.body = R"({"data":[{"attributes":{"release":"F","files":[]}}]})"});
  // A well-formed answer whose entries have no files is a miss, in contrast to the two malformed
  // ones above.
  EXPECT_TRUE(os->fetch({}, SubQuery{.imdb = "tt1", .lang = "en"}).error().is(errNoSubs()));
  EXPECT_TRUE(other->log().empty());
}

// The caller's stop and time limit end a search whose service does not answer.
TEST_F(Providers, TheCallersTimeLimitEndsTheSearch) {
  wizdom->slow(3s);
  wizdomVersions({{1, "Film"}});
  // The client's own time-out is set far beyond the service's delay, so it cannot be what ends the
  // fetch.
  auto w = makeWizdom(60s);
  const auto started = std::chrono::steady_clock::now();
  // The limit of 200 milliseconds ends well before the 3 seconds of the service. Were it ignored,
  // the fetch would wait, succeed, and fail the next check.
  auto got = w->fetch(SubContext{.until = std::chrono::steady_clock::now() + 200ms}, SubQuery{.imdb = "tt1", .lang = "he"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "request failed");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s) << "bound only against a hang";
  wizdom->slow(0ms);
}

}  // namespace
}  // namespace vimbrel::server
