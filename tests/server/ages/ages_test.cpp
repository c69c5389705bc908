// Age rules and limits through the server's own route table: what a kids and a teens
// profile see in the library answer, the item routes and the file facts, the owner's
// rules and folders, GET and POST /api/ages with their refusals, ages.json across a
// restart, a failed save and a corrupt file, the art gate and the certification loop.
#include "server/ages/ages.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/json.hpp>
#include <cerrno>
#include <filesystem>
#include <set>

#include "meta/key.h"
#include "safefile/testing.h"
#include "server/ages/limits.h"
#include "server/ages/meta_certifications.h"
#include "server/front/marks.h"
#include "server/library/meta_records.h"
#include "server/server.h"
#include "support/fake_clock.h"
#include "support/files.h"
#include "support/http_testing.h"
#include "support/log_capture.h"
#include "support/make_server.h"
#include "support/temp_dir.h"

namespace vimbrel::server {
namespace {

namespace fs = std::filesystem;
using testing::Recorder;
using testing::RequestSpec;

constexpr std::int64_t kStart = 1'800'000'000;
constexpr const char* kOwner = "127.0.0.1:40000";

using ::vimbrel::testing::fileText;
using ::vimbrel::testing::writeFile;

// Makes every write of ages.json fail while it lives.
class FailingWrites {
 public:
  FailingWrites() {
    safefile::testing::setRenameHook([](const std::string&, const std::string& to) {
      return to.ends_with("/ages.json") ? EIO : 0;
    });
  }
  ~FailingWrites() { safefile::testing::setRenameHook({}); }
};

// A household's library: films of every certification, one without a record, one whose
// record has no label, a family folder, a series.
class Ages : public ::testing::Test {
 protected:
  testing::TempDir data;
  testing::TempDir root;
  const std::string films = root / "Films";
  const std::string family = root / "Family";
  std::int64_t now = kStart;
  testing::SecondsClock<std::int64_t> fakeClock{now};
  std::vector<media::Info> items;
  std::map<std::string, meta::Meta> records;
  std::unique_ptr<meta::Metadata> store;
  // The age rules read the test's own store, unless a test stands in for it.
  std::unique_ptr<MetaCertifications> certs;
  Certifications* certsInstead = nullptr;
  // The library answer shows the test's own store's records, encoded afresh for every
  // answer, and its change count; it knows no episode and fetches nothing.
  struct TestRecords final : MetaRecords {
    const std::unique_ptr<meta::Metadata>& store;
    explicit TestRecords(const std::unique_ptr<meta::Metadata>& s) : store(s) {}
    std::shared_ptr<const MetaMap> titles() const override {
      auto m = std::make_shared<MetaMap>();
      for (const auto& [key, r] : store->records().titles()) (*m)[key] = *json::encode(r);
      return m;
    }
    std::optional<EpisodeFacts> episode(std::string_view, int, int) const override { return std::nullopt; }
    bool working() const override { return false; }
    std::optional<std::pair<std::int64_t, std::int64_t>> syncProgress() const override { return std::nullopt; }
    std::uint64_t generation() const override { return store->records().generation(); }
  } testRecords{store};
  std::unique_ptr<Server> s;
  http::Handler front;

  void SetUp() override {
    fs::create_directories(films);
    fs::create_directories(family);
    add(films, "Heat (1995).mkv", "Heat", 1995, "R", 17, "h.jpg");
    add(films, "Up (2009).mkv", "Up", 2009, "PG", 7, "u.jpg");
    add(films, "Solaris (1972).mkv", "Solaris", 1972, "12+", 12, "s.jpg");
    add(films, "Nowhere Tape (2003).mkv", "Nowhere Tape", 2003);  // no record at all
    add(films, "Primer.mkv", "Primer", 0, "", 0, "p.jpg");          // a record, no label
    add(family, "Birthday.mkv", "Birthday", 2019);                   // no record
    add(family, "Scarface (1983).mkv", "Scarface", 1983, "R", 17, "sc.jpg");
    media::Info ep = file(films, "The Office S01E01.mkv", "Pilot", 0);
    ep.Show = "The Office";
    ep.Season = 1;
    ep.Episode = 1;
    items.push_back(ep);
    records["show:the office"] = record("The Office", "TV-14", 14, "o.jpg");
    // A cast photo shared by an adult film and a family film.
    records["movie:heat:1995"].cast = {{"Person A", "Role", "shared.jpg"}};
    records["movie:up:2009"].cast = {{"Person A", "Role", "shared.jpg"}};
    start();
  }

  media::Info file(const std::string& dir, const std::string& name, std::string title, int year) {
    media::Info i;
    i.Path = dir + "/" + name;
    i.ID = media::idFor(i.Path);
    i.Title = std::move(title);
    i.Year = year;
    i.Container = "mkv";
    return i;
  }

  static meta::Meta record(std::string title, std::string cert, int age, std::string poster) {
    meta::Meta m;
    m.title = std::move(title);
    m.cert = std::move(cert);
    m.age = age;
    m.poster = std::move(poster);
    m.v = meta::metaVersion;
    m.fetched = kStart - 100;
    return m;
  }

  void add(const std::string& dir, const std::string& name, std::string title, int year,
           std::optional<std::string> cert = std::nullopt, int age = 0, std::string poster = "") {
    items.push_back(file(dir, name, title, year));
    if (cert) records[meta::Key(items.back())] = record(title, *cert, age, poster);
  }

  const media::Info& item(std::string_view title) {
    for (const auto& i : items) {
      if (i.Title == title || i.Show == title) return i;
    }
    std::abort();
  }

  void start() {
    front = {};
    s.reset();
    std::string index = "[";
    for (const media::Info& i : items) {
      json::Writer w;
      w.beginObject();
      w.field("path", i.Path);
      w.field("info", i);
      w.endObject();
      if (index.size() > 1) index += ",";
      index += w.text();
    }
    writeFile(data / "library.v2.json", index + "]");
    store = std::make_unique<meta::Metadata>(data / "meta.json", data / "art");
    store->records().change([&](meta::Records& items) { items = records; });
    certs = std::make_unique<MetaCertifications>(*store);
    Config cfg;
    cfg.MediaDirs = std::vector<std::string>{films, family};
    Server::Parts parts;
    parts.clock = &fakeClock;
    parts.library.meta = &testRecords;
    parts.certifications = certsInstead != nullptr ? certsInstead : certs.get();
    s = ::vimbrel::testing::makeServer(data.path(), cfg, std::move(parts));
    ASSERT_TRUE(s);
    front = s->handler();
  }

  // The owner at the server computer acts as an adult profile once the test made one
  // (owner()): while any profile has an age level, a request that names no profile is
  // held to the strictest limit, which may change neither rules nor profiles.
  std::string ownerToken;

  Recorder call(std::string method, std::string target, std::string body = "", std::string remote = kOwner,
                std::vector<std::pair<std::string, std::string>> headers = {}) {
    if (remote == kOwner && headers.empty() && !ownerToken.empty()) headers.emplace_back("X-Vimbrel-Profile", ownerToken);
    return testing::callFront(front, std::move(method), std::move(target), std::move(body), std::move(remote),
                               std::move(headers));
  }

  // A viewer: a profile with its session token, on a device of its own.
  struct Viewer {
    std::string token;
    std::string remote;
  };
  Viewer profile(const std::string& name, const std::string& level, const std::string& remote) {
    return {testing::chooseNewProfile(front, name, level, ownerToken).token, remote};
  }
  // Mum, an adult on a device of her own, whom the owner acts as from now on.
  Viewer owner() {
    Viewer mum = profile("Mum", "", "127.0.0.4:1");
    ownerToken = mum.token;
    return mum;
  }

  Recorder as(const Viewer& v, std::string method, std::string target, std::string body = "") {
    return call(std::move(method), std::move(target), std::move(body), v.remote, {{"X-Vimbrel-Profile", v.token}});
  }

  // The title keys of the items in a library answer, and the keys of its metadata map.
  std::set<std::string> shown(const Viewer& v) {
    auto rec = as(v, "GET", "/api/library");
    EXPECT_EQ(rec.status(), 200) << rec.body();
    std::set<std::string> keys;
    const auto answer = boost::json::parse(rec.body()).as_object();
    for (const auto& i : answer.at("items").as_array()) keys.insert(std::string(i.at("metaKey").as_string()));
    for (const auto& [key, value] : answer.at("meta").as_object()) {
      EXPECT_TRUE(keys.contains(std::string(key))) << "metadata of a title not shown: " << key;
    }
    return keys;
  }

  Recorder setAges(const std::string& body) { return call("POST", "/api/ages", body); }
};

const std::set<std::string> kEveryTitle = {"movie:heat:1995",     "movie:up:2009",    "movie:solaris:1972",
                                           "movie:nowhere tape:2003", "movie:primer:0", "movie:birthday:2019",
                                           "movie:scarface:1983", "show:the office"};

TEST_F(Ages, EachProfileSeesExactlyTheTitlesItMay) {
  const Viewer mum = owner();
  const Viewer kid = profile("Kid", "kids", "127.0.0.2:1");
  const Viewer teen = profile("Teen", "teens", "127.0.0.3:1");

  EXPECT_EQ(shown(kid), (std::set<std::string>{"movie:up:2009"}));
  EXPECT_EQ(shown(teen), (std::set<std::string>{"movie:up:2009", "movie:solaris:1972", "show:the office"}));
  EXPECT_EQ(shown(mum), kEveryTitle);

  // The item routes and the file facts give the same answer, item by item.
  struct Case {
    const Viewer* viewer;
    const char* title;
    bool allowed;
  };
  const Case cases[] = {
      {&kid, "Up", true},          {&kid, "Heat", false},           {&kid, "Solaris", false},
      {&kid, "Nowhere Tape", false}, {&kid, "Primer", false},       {&kid, "The Office", false},
      {&teen, "Solaris", true},    {&teen, "The Office", true},     {&teen, "Heat", false},
      {&teen, "Nowhere Tape", false}, {&teen, "Primer", false},     {&teen, "Birthday", false},
      {&mum, "Heat", true},        {&mum, "Nowhere Tape", true},
  };
  for (const Case& c : cases) {
    const std::string id = item(c.title).ID;
    for (const std::string& route : {"/api/media/" + id, "/api/media/" + id + "/fileinfo"}) {
      auto rec = as(*c.viewer, "GET", route);
      EXPECT_EQ(rec.status(), c.allowed ? 200 : 404) << c.title << " " << route << ": " << rec.body();
      if (!c.allowed) {
        EXPECT_EQ(rec.body(), "404 page not found\n");
      }
    }
  }
}

TEST_F(Ages, TheOwnersRulesComeBeforeCertificationsAndFoldersAfter) {
  owner();
  const Viewer kid = profile("Kid", "kids", "127.0.0.2:1");
  const Viewer teen = profile("Teen", "teens", "127.0.0.3:1");

  EXPECT_EQ(setAges(R"({"key":"movie:heat:1995","age":7})").status(), 204);
  EXPECT_EQ(setAges(R"({"key":"movie:up:2009","age":12})").status(), 204);
  EXPECT_EQ(setAges(R"({"key":"movie:nowhere tape:2003","age":0})").status(), 204);
  // The family folder, spelled with a final slash.
  EXPECT_EQ(setAges(R"({"folder":")" + root / "Family/" + R"(","fine":true})").status(), 204);

  EXPECT_EQ(shown(kid), (std::set<std::string>{"movie:heat:1995", "movie:nowhere tape:2003", "movie:birthday:2019"}))
      << "Scarface is certified 17: its certification comes before its folder";
  EXPECT_EQ(shown(teen), (std::set<std::string>{"movie:heat:1995", "movie:up:2009", "movie:nowhere tape:2003",
                                                "movie:solaris:1972", "show:the office", "movie:birthday:2019"}));

  // The rules as the owner reads them: the folder in the media folder's own spelling.
  auto got = call("GET", "/api/ages");
  EXPECT_EQ(got.status(), 200);
  EXPECT_EQ(got.body(), R"({"titles":{"movie:heat:1995":7,"movie:nowhere tape:2003":0,"movie:up:2009":12},"folders":[")" +
                            family + "\"]}\n");

  // Marking it again, in yet another spelling, keeps one entry; unmarking removes it.
  EXPECT_EQ(setAges(R"({"folder":")" + root / "./Family//" + R"(","fine":true})").status(), 204);
  EXPECT_EQ(s->ages().store().rules().folders, std::vector<std::string>{family});
  EXPECT_EQ(setAges(R"({"folder":")" + family + R"(","fine":false})").status(), 204);
  EXPECT_TRUE(s->ages().store().rules().folders.empty());
  // A rule removed with a null age; the title falls back to its certification.
  EXPECT_EQ(setAges(R"({"key":"movie:up:2009","age":null})").status(), 204);
  EXPECT_EQ(shown(kid), (std::set<std::string>{"movie:heat:1995", "movie:nowhere tape:2003", "movie:up:2009"}));
}

// Folders compare as the settings compare them: another letter case is another folder,
// which is none of the media folders, for marking and unmarking alike.
TEST_F(Ages, AFolderInAnotherLetterCaseIsNotAMediaFolder) {
  owner();
  const Viewer kid = profile("Kid", "kids", "127.0.0.2:1");
  ASSERT_EQ(setAges(R"({"folder":")" + family + R"(","fine":true})").status(), 204);
  for (const std::string& spelling : {root / "family", root / "FAMILY/", root / "Family/../family"}) {
    for (const char* fine : {"true", "false"}) {
      auto rec = setAges(R"({"folder":")" + spelling + R"(","fine":)" + fine + "}");
      EXPECT_EQ(rec.status(), 400) << spelling << " " << fine;
      EXPECT_EQ(rec.body(), "That is not one of the media folders.\n") << spelling << " " << fine;
    }
  }
  EXPECT_EQ(s->ages().store().rules().folders, std::vector<std::string>{family});
  EXPECT_TRUE(shown(kid).contains("movie:birthday:2019"));
}

TEST_F(Ages, TheLibraryAnswerShowsTheOwnersAgesInTheRecords) {
  const Viewer mum = profile("Mum", "", "127.0.0.4:1");
  EXPECT_EQ(setAges(R"({"key":"movie:heat:1995","age":0})").status(), 204);
  EXPECT_EQ(setAges(R"({"key":"movie:solaris:1972","age":12})").status(), 204);
  EXPECT_EQ(setAges(R"({"key":"movie:nowhere tape:2003","age":16})").status(), 204);  // no record: none added

  auto rec = as(mum, "GET", "/api/library");
  const std::string body = rec.body();
  auto expect = [&](const std::string& key, const std::string& cert, int age) {
    meta::Meta m = store->records().titles().at(key);
    m.cert = cert;
    m.age = age;
    const std::string want = "\"" + key + "\":" + *json::encode(m);
    EXPECT_NE(body.find(want), std::string::npos) << want << "\nin " << body;
  };
  expect("movie:heat:1995", "All", 0);
  expect("movie:solaris:1972", "12+", 12);
  expect("movie:up:2009", "PG", 7);  // no rule: as the store has it
  EXPECT_FALSE(boost::json::parse(body).at("meta").as_object().contains("movie:nowhere tape:2003"));
}

TEST_F(Ages, PostRefusalsWithTheirSentences) {
  owner();
  const Viewer kid = profile("Kid", "kids", "127.0.0.2:1");
  struct Case {
    std::string body;
    int status;
    std::string sentence;
  };
  const std::string longKey(301, 'k');
  const std::vector<Case> cases = {
      {"{not json", 400, "bad request"},
      {"[]", 400, "bad request"},
      {R"({"key":"movie:heat:1995","folder":")" + films + R"("})", 400, "bad request"},
      {R"({"age":7})", 400, "bad request"},
      {R"({"key":"","folder":""})", 400, "bad request"},
      {R"({"key":")" + longKey + R"(","age":null})", 400, "bad request"},
      {R"({"key":"movie:heat:1995","age":5.5})", 400, "bad request"},
      {R"({"key":"movie:heat:1995","age":"7"})", 400, "bad request"},
      {R"({"key":"movie:heat:1995","age":1e30})", 400, "bad request"},
      {R"({"folder":")" + films + R"(","fine":"yes"})", 400, "bad request"},
      {R"({"key":"movie:heat:1995","age":7,"pad":")" + std::string(4100, 'x') + R"("})", 400, "bad request"},
      {R"({"key":"movie:heat:1995","age":22})", 400, "bad age"},
      {R"({"key":"movie:heat:1995","age":-1})", 400, "bad age"},
      {R"({"key":"movie:gone:1990","age":7})", 400, "That title is not in the library."},
      {R"({"key":"movie:heat:1995 ","age":7})", 400, "That title is not in the library."},
      {R"({"folder":")" + root.path() + R"(","fine":true})", 400, "That is not one of the media folders."},
      {R"({"folder":")" + films + R"(/sub","fine":true})", 400, "That is not one of the media folders."},
      {R"({"folder":"relative/Films","fine":true})", 400, "That is not one of the media folders."},
      {R"({"folder":")" + films + R"(/../Other","fine":true})", 400, "That is not one of the media folders."},
  };
  for (const Case& c : cases) {
    auto rec = setAges(c.body);
    EXPECT_EQ(rec.status(), c.status) << c.body.substr(0, 80);
    EXPECT_EQ(rec.body(), c.sentence + "\n") << c.body.substr(0, 80);
  }
  // A limited profile is refused before its body is read; so is a caller elsewhere.
  auto limited = as(kid, "POST", "/api/ages", R"({"key":"movie:heat:1995","age":0})");
  EXPECT_EQ(limited.status(), 403);
  EXPECT_EQ(limited.body(), "A profile with a limit cannot change limits.\n");
  auto phone = call("POST", "/api/ages", R"({"key":"movie:heat:1995","age":0})", "192.168.1.20:1");
  EXPECT_EQ(phone.status(), 403);
  EXPECT_EQ(phone.body(), "settings can only be changed on the server computer\n");
  EXPECT_EQ(call("GET", "/api/ages", "", "192.168.1.20:1").status(), 403);

  EXPECT_FALSE(fs::exists(data / "ages.json")) << "no refusal wrote anything";
  EXPECT_EQ(call("GET", "/api/ages").body(), "{\"titles\":{},\"folders\":[]}\n");
  // The removal of a rule needs no title in the library.
  EXPECT_EQ(setAges(R"({"key":"movie:gone:1990","age":null})").status(), 204);
}

TEST_F(Ages, TheRulesSurviveARestart) {
  owner();
  profile("Kid", "kids", "127.0.0.2:1");
  EXPECT_EQ(setAges(R"({"key":"movie:heat:1995","age":3})").status(), 204);
  EXPECT_EQ(setAges(R"({"folder":")" + family + R"(","fine":true})").status(), 204);
  EXPECT_EQ(fileText(data / "ages.json"), R"({"titles":{"movie:heat:1995":3},"folders":[")" + family + "\"]}");
  struct stat st{};
  ASSERT_EQ(::stat((data / "ages.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  start();
  EXPECT_EQ(s->ages().store().rules().titles, (std::map<std::string, int>{{"movie:heat:1995", 3}}));
  EXPECT_EQ(s->ages().store().rules().folders, std::vector<std::string>{family});
  // The profiles came back too, and with them the limit.
  const Viewer kid2 = [&] {
    auto rec = call("GET", "/api/profiles");
    std::string id;
    const boost::json::value listed = boost::json::parse(rec.body());
    for (const auto& p : listed.at("profiles").as_array()) {
      if (p.at("name").as_string() == "Kid") id = p.at("id").as_string();
    }
    auto chosen = call("POST", "/api/profiles/select", R"({"id":")" + id + R"("})");
    return Viewer{std::string(boost::json::parse(chosen.body()).at("token").as_string()), "127.0.0.2:1"};
  }();
  EXPECT_EQ(shown(kid2), (std::set<std::string>{"movie:heat:1995", "movie:up:2009", "movie:birthday:2019"}));
}

TEST_F(Ages, AFailedSaveAnswers500AndChangesNothing) {
  owner();
  const Viewer kid = profile("Kid", "kids", "127.0.0.2:1");
  EXPECT_EQ(setAges(R"({"key":"movie:up:2009","age":12})").status(), 204);
  const std::string before = fileText(data / "ages.json");
  const std::uint64_t gen = s->ages().store().generation();
  testing::LogCapture logs;
  {
    FailingWrites failing;
    for (const std::string& body : std::vector<std::string>{R"({"key":"movie:heat:1995","age":0})",
                                                             R"({"key":"movie:up:2009","age":null})",
                                                             R"({"folder":")" + family + R"(","fine":true})"}) {
      auto rec = setAges(body);
      EXPECT_EQ(rec.status(), 500) << body;
      EXPECT_EQ(rec.body(), "The age rules could not be saved, so nothing was changed.\n");
    }
  }
  EXPECT_EQ(fileText(data / "ages.json"), before);
  EXPECT_EQ(call("GET", "/api/ages").body(), "{\"titles\":{\"movie:up:2009\":12},\"folders\":[]}\n");
  EXPECT_EQ(s->ages().store().generation(), gen);
  EXPECT_EQ(shown(kid), std::set<std::string>{}) << "the rule that failed to save is not in force";
  int lines = 0;
  for (const std::string& l : logs.lines()) lines += l.starts_with("save ages: ") ? 1 : 0;
  EXPECT_EQ(lines, 3);
}

TEST_F(Ages, ACorruptFileIsKeptAsideAndLimitedRequestsSeeNothingUntilItIsRead) {
  const Viewer mum = owner();
  const Viewer kid = profile("Kid", "kids", "127.0.0.2:1");
  struct Case {
    const char* name;
    std::string bytes;
    bool keptAside;
  };
  const Case cases[] = {
      {"not JSON", R"({"titles":{"movie:up:2009":3)", true},
      {"not an object", R"(["movie:up:2009"])", true},
      {"titles of the wrong kind", R"({"titles":[1,2]})", true},
      {"folders of the wrong kind", R"({"folders":"/x"})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(data / "ages.json.unreadable");
    writeFile(data / "ages.json", c.bytes);
    start();
    const Viewer kidNow{kid.token, kid.remote};
    EXPECT_EQ(fileText(data / "ages.json.unreadable"), c.bytes);
    EXPECT_EQ(shown(kidNow), std::set<std::string>{}) << "not even a title certified for every age";
    EXPECT_EQ(shown(mum), kEveryTitle) << "a request without a limit is not touched";
    const AgeLimit teens{&s->ages().store(), kTeensMax};
    EXPECT_FALSE(artAllowed(&teens, "u.jpg"));
    auto got = call("GET", "/api/ages");
    EXPECT_EQ(got.status(), 500);
    EXPECT_EQ(got.body(),
              "The age rules in ages.json cannot be read; until they can, profiles with an age limit see nothing.\n");

    // Someone puts a good file back: it is read again within a minute.
    writeFile(data / "ages.json", R"({"titles":{"movie:heat:1995":0}})");
    now += 30;
    EXPECT_EQ(shown(kidNow), std::set<std::string>{}) << "not read again yet";
    now += 31;
    EXPECT_EQ(shown(kidNow), (std::set<std::string>{"movie:heat:1995", "movie:up:2009"}));
    EXPECT_EQ(call("GET", "/api/ages").status(), 200);
  }

  // A corrupt file that stays corrupt: the owner's next rule replaces it (its bytes are
  // kept aside), and the rules are known again.
  writeFile(data / "ages.json", "garbage");
  start();
  EXPECT_EQ(setAges(R"({"key":"movie:solaris:1972","age":7})").status(), 204);
  EXPECT_EQ(fileText(data / "ages.json.unreadable"), "garbage");
  EXPECT_EQ(shown(kid), (std::set<std::string>{"movie:solaris:1972", "movie:up:2009"}));

  // Other bad bytes put in while the server runs (a hand edit gone wrong) are kept aside
  // too before the owner's next rule writes over them.
  writeFile(data / "ages.json", "garbage");
  start();
  writeFile(data / "ages.json", R"({"titles":{"movie:up:2009":)");
  EXPECT_EQ(setAges(R"({"key":"movie:solaris:1972","age":7})").status(), 204);
  EXPECT_EQ(fileText(data / "ages.json.unreadable"), R"({"titles":{"movie:up:2009":)");
}

TEST_F(Ages, AFileThatCannotBeReadIsNeverWrittenOver) {
  owner();
  const Viewer kid = profile("Kid", "kids", "127.0.0.2:1");
  fs::create_directory(data / "ages.json");  // reading it fails
  start();
  EXPECT_EQ(shown(kid), std::set<std::string>{});
  auto rec = setAges(R"({"key":"movie:up:2009","age":0})");
  EXPECT_EQ(rec.status(), 500);
  EXPECT_EQ(rec.body(),
            "The age rules in ages.json cannot be read; until they can, profiles with an age limit see nothing.\n");
  EXPECT_TRUE(fs::is_directory(data / "ages.json"));
}

TEST_F(Ages, BadAgesInTheFileHideTheirTitlesFromEveryLimit) {
  const Viewer kid = profile("Kid", "kids", "127.0.0.2:1");
  const Viewer teen = profile("Teen", "teens", "127.0.0.3:1");
  writeFile(data / "ages.json",
            R"({"titles":{"movie:up:2009":"seven","movie:solaris:1972":-4,"show:the office":99,"movie:heat:1995":7},)"
            R"("folders":[12,")" + family + R"("]})");
  testing::LogCapture logs;
  start();
  EXPECT_FALSE(fs::exists(data / "ages.json.unreadable"));
  EXPECT_EQ(shown(kid), (std::set<std::string>{"movie:heat:1995", "movie:birthday:2019"}));
  EXPECT_EQ(shown(teen), (std::set<std::string>{"movie:heat:1995", "movie:birthday:2019"}));
  EXPECT_EQ(s->ages().store().rules().titles.at("movie:up:2009"), 21);
  EXPECT_EQ(s->ages().store().rules().folders, std::vector<std::string>{family});
  int lines = 0;
  for (const std::string& l : logs.lines()) lines += l.starts_with("ages.json: the age of ") ? 1 : 0;
  EXPECT_EQ(lines, 3);
}

TEST_F(Ages, TheArtGateFollowsTheAgesOfTheTitlesOwningEachName) {
  AgeStore& ages = s->ages().store();
  struct Case {
    const char* name;
    bool kids;
    bool teens;
  };
  const Case before[] = {
      {"u.jpg", true, true},    {"s.jpg", false, true},  {"o.jpg", false, true},  {"h.jpg", false, false},
      {"p.jpg", false, false},  // a record without a label
      {"shared.jpg", true, true},  // Heat's and Up's: allowed when any owner allows it
      {"unknown.jpg", false, false}, {"", false, false},
  };
  for (const Case& c : before) {
    EXPECT_EQ(ages.artAllowed(c.name, kKidsMax), c.kids) << c.name;
    EXPECT_EQ(ages.artAllowed(c.name, kTeensMax), c.teens) << c.name;
  }
  // After a rule change the gate answers by the new rule at once; a folder marked fine
  // gives the art of its unlabelled titles to everyone, not that of labelled ones.
  EXPECT_EQ(setAges(R"({"key":"movie:heat:1995","age":5})").status(), 204);
  EXPECT_EQ(setAges(R"({"key":"movie:up:2009","age":18})").status(), 204);
  EXPECT_TRUE(ages.artAllowed("h.jpg", kKidsMax));
  EXPECT_FALSE(ages.artAllowed("u.jpg", kTeensMax));
  records["movie:birthday:2019"] = record("Birthday", "", 0, "b.jpg");
  store->records().change([&](meta::Records& items) { items = records; });
  EXPECT_FALSE(ages.artAllowed("b.jpg", kKidsMax));
  EXPECT_EQ(setAges(R"({"folder":")" + family + R"(","fine":true})").status(), 204);
  EXPECT_TRUE(ages.artAllowed("b.jpg", kKidsMax));
  EXPECT_FALSE(ages.artAllowed("sc.jpg", kTeensMax));

  // A record change the store counts shows at the next picture too.
  store->records().change([](meta::Records& items) { items["movie:primer:0"].cert = "All"; });
  store->records().noteChange();
  EXPECT_TRUE(ages.artAllowed("p.jpg", kKidsMax));
  // One it does not count shows within a minute.
  store->records().change([](meta::Records& items) {
    items["movie:primer:0"].cert = "";
    items["movie:primer:0"].age = 0;
  });
  EXPECT_TRUE(ages.artAllowed("p.jpg", kKidsMax));
  now += 61;
  EXPECT_FALSE(ages.artAllowed("p.jpg", kKidsMax));
}

TEST_F(Ages, TheArtHookReadsTheRequestsLimit) {
  const Viewer mum = owner();
  const Viewer kid = profile("Kid", "kids", "127.0.0.2:1");
  const Viewer teen = profile("Teen", "teens", "127.0.0.3:1");
  // What the art route's hook is asked with: the name after "/api/art/".
  bool allowed = false;
  http::Handler art = withLimits(s->viewers(), s->ages(), [&](http::Request& r, http::ResponseWriter&) {
    allowed = artAllowed(limitOf(r), std::string_view(r.path()).substr(9));
  });
  auto ask = [&](const Viewer& v, const std::string& name, bool header) {
    allowed = false;
    std::vector<std::pair<std::string, std::string>> h;
    if (header) h.emplace_back("X-Vimbrel-Profile", v.token);
    testing::run(art, RequestSpec{.target = "/api/art/" + name, .headers = h, .remoteAddr = v.remote});
    return allowed;
  };
  EXPECT_FALSE(ask(kid, "s.jpg", true));
  EXPECT_FALSE(ask(kid, "s.jpg", false)) << "a picture element sends no header: the device's last profile counts";
  EXPECT_TRUE(ask(teen, "s.jpg", true));
  EXPECT_TRUE(ask(teen, "s.jpg", false));
  EXPECT_TRUE(ask(mum, "h.jpg", true));
  EXPECT_TRUE(ask(mum, "anything.jpg", false));
}

// The profile a paired device chose last is kept with the device: after a restart the
// kids tablet's picture requests, which name no profile, are still held to its limit.
TEST_F(Ages, AKidsDevicesLimitOutlivesARestart) {
  const std::string up = "00000000000000aa.jpg", heat = "00000000000000bb.jpg";
  records["movie:up:2009"].poster = up;
  records["movie:heat:1995"].poster = heat;
  fs::create_directories(data / "art");
  for (const std::string& name : {up, heat}) writeFile(data / "art" + "/" + name, std::string("\xff\xd8\xff\xe0", 4));
  start();
  const Viewer mum = owner();
  const Viewer kid = profile("Kid", "kids", "192.168.1.50:1");

  // A tablet and a phone pair with the code the settings show and choose their profiles,
  // through the home network's front.
  struct Device {
    std::string remote;
    std::string token;
  };
  auto pair = [&](const std::string& remote, const std::string& name) {
    auto paired = call("POST", "/api/pair", R"({"code":")" + s->devices().pairCode() + R"(","name":")" + name + "\"}",
                       remote);
    EXPECT_EQ(paired.status(), 200) << paired.body();
    return Device{remote, std::string(boost::json::parse(paired.body()).at("token").as_string())};
  };
  auto on = [&](const Device& d, const std::string& target, const std::string& profileToken = "") {
    std::vector<std::pair<std::string, std::string>> headers = {{"X-Vimbrel-Device", d.token}};
    if (!profileToken.empty()) headers.emplace_back("X-Vimbrel-Profile", profileToken);
    return testing::callFront(s->guard(s->handler()), "GET", target, "", d.remote, headers);
  };
  const Device tablet = pair("192.168.1.50:1", "Tablet");
  const Device phone = pair("192.168.1.51:1", "Phone");
  ASSERT_EQ(on(tablet, "/api/library", kid.token).status(), 200);
  ASSERT_EQ(on(phone, "/api/library", mum.token).status(), 200);
  s->devices().waitForWrites();
  EXPECT_NE(fileText(data / "devices.json").find(R"("profile":")"), std::string::npos) << "kept with the device";

  start();  // the server is made again over the same data folder
  struct Case {
    const Device* device;
    std::string target;
    int status;
  } const cases[] = {
      {&tablet, "/api/art/" + heat, 404},
      {&tablet, "/api/art/" + up, 200},
      {&tablet, "/api/media/" + item("Heat").ID, 404},
      // The phone's own profile is known: no limit, not the strictest one.
      {&phone, "/api/art/" + heat, 200},
      {&phone, "/api/art/" + up, 200},
  };
  for (const Case& c : cases) EXPECT_EQ(on(*c.device, c.target).status(), c.status) << c.device->remote << c.target;
}

TEST_F(Ages, TheArtRouteAndTheStatisticsFollowTheLimit) {
  // Pictures under the names the store gives them, on disk in the art folder.
  const std::string up = "00000000000000aa.jpg", heat = "00000000000000bb.jpg";
  records["movie:up:2009"].poster = up;
  records["movie:heat:1995"].poster = heat;
  fs::create_directories(data / "art");
  for (const std::string& name : {up, heat}) writeFile(data / "art" + "/" + name, std::string("\xff\xd8\xff\xe0", 4));
  start();
  // The kid watches both films before the profile gets its level.
  const Viewer kid = profile("Kid", "", "127.0.0.2:1");
  const Viewer mum = profile("Mum", "", "127.0.0.4:1");
  for (const char* title : {"Heat", "Up"}) {
    for (const char* body : {R"({"pos":120})", R"({"pos":180})"}) {
      auto posted = as(kid, "POST", "/api/media/" + item(title).ID + "/progress", body);
      EXPECT_EQ(posted.status(), 204) << posted.body();
      now += 60;
    }
  }
  std::string kidID;
  const boost::json::value listed = boost::json::parse(call("GET", "/api/profiles").body());
  for (const auto& v : listed.at("profiles").as_array()) {
    if (v.at("name").as_string() == "Kid") kidID = v.at("id").as_string();
  }
  auto leveled = call("POST", "/api/profiles/" + kidID, R"({"level":"kids"})");
  ASSERT_EQ(leveled.status(), 200) << leveled.body();
  EXPECT_EQ(as(kid, "GET", "/api/library").status(), 200);  // the device names its profile
  EXPECT_EQ(as(mum, "GET", "/api/library").status(), 200);

  struct Case {
    const Viewer* viewer;
    std::string name;
    int status;
  } cases[] = {{&kid, up, 200}, {&kid, heat, 404}, {&mum, up, 200}, {&mum, heat, 200}};
  for (const Case& c : cases) {
    // A picture element sends no profile header: the device's last profile counts.
    auto rec = call("GET", "/api/art/" + c.name, "", c.viewer->remote);
    EXPECT_EQ(rec.status(), c.status) << c.name;
  }

  // The statistics of the kid's profile no longer name the film it may not see.
  auto stats = as(kid, "GET", "/api/stats?range=all");
  ASSERT_EQ(stats.status(), 200) << stats.body();
  EXPECT_EQ(stats.body().find("movie:heat:1995"), std::string::npos) << stats.body();
  EXPECT_NE(stats.body().find("movie:up:2009"), std::string::npos) << stats.body();
}

// The certification loop's work, noted in order; the first top-up finds work.
class LoopWork final : public Certifications {
 public:
  explicit LoopWork(std::vector<std::string>& calls) : calls_(calls) {}
  std::optional<meta::Certification> cert(const std::string&) const override { return std::nullopt; }
  void artOf(const ArtVisit&) const override {}
  std::uint64_t generation() const override { return 0; }
  int topUpCerts(const std::string& key, int n) override {
    calls_.push_back("topUp " + key + " " + std::to_string(n));
    return calls_.size() == 1 ? 2 : 0;
  }
  int retryMisses(const std::vector<media::Info>&, const std::string& key, int n) override {
    calls_.push_back("retry " + key + " " + std::to_string(n));
    return 0;
  }

 private:
  std::vector<std::string>& calls_;
};

// The certification loop's waits, answered by the test's own function of the wait.
template <class F>
struct WaitsBy final : RatingsWaits {
  explicit WaitsBy(F& f) : answer(f) {}
  bool wait(std::chrono::milliseconds d, std::stop_token) override { return answer(d); }
  F& answer;
};

TEST_F(Ages, TheCertificationLoopAsksTheStoreWithTheKeyInForce) {
  std::vector<std::string> calls;
  LoopWork work(calls);
  certsInstead = &work;
  start();
  auto set = call("POST", "/api/config", R"({"tmdbKey":"k9"})");
  ASSERT_EQ(set.status(), 204) << set.body();
  std::vector<std::chrono::milliseconds> waits;
  // Notes each wait; at the third the owner switches lookups off, at the fifth the loop ends.
  auto note = [&](std::chrono::milliseconds d) {
    waits.push_back(d);
    if (waits.size() == 3) {
      EXPECT_EQ(call("POST", "/api/config", R"({"lookup":false})").status(), 204);
      EXPECT_TRUE(s->settings().config().NoLookup);
    }
    return waits.size() < 5;
  };
  WaitsBy<decltype(note)> noted{note};
  s->ages().runCertifications({}, RatingsLoop{}, noted);
  using ms = std::chrono::milliseconds;
  EXPECT_EQ(waits, (std::vector<ms>{ms(20000), ms(2000), ms(60000), ms(60000), ms(60000)}));
  EXPECT_EQ(calls, (std::vector<std::string>{"topUp k9 20", "retry k9 3", "topUp k9 20", "retry k9 3"}))
      << "nothing is asked while lookups are switched off";
}

}  // namespace
}  // namespace vimbrel::server
