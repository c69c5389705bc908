#include "server/settings/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "http/request.h"
#include "json/json.h"
#include "safefile/safefile.h"
#include "safefile/testing.h"
#include "server/seams/null_friends.h"
#include "server/seams/null_private_folders.h"
#include "server/seams/null_remote_access.h"
#include "server/server.h"
#include "server/settings/autostart.h"
#include "server/settings/config.h"
#include "server/settings/settings_testing.h"
#include "support/environment.h"
#include "support/http_testing.h"
#include "support/files.h"
#include "support/make_server.h"
#include "support/temp_dir.h"

namespace vimbrel::server {
namespace {

namespace fs = std::filesystem;
using testing::RequestSpec;
using testing::TempDir;

std::string js(const std::string& s) { return *json::encode(s); }

using ::vimbrel::testing::readFile;

using ::vimbrel::testing::writeFile;

std::string join(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : ",") + s;
  return out;
}

// Records the other parts' effects of a settings change in order. The server's own effects
// on its stores (the recap cache and files, the lookup switch, the metadata store's misses)
// still follow where they did before the recording; the libraries, the private folders,
// remote access, the home network and the background runs are only recorded.
class Recorder final : public SettingsEffects, public LibraryRuns, public HomeNetwork {
 public:
  std::vector<std::string> effects;
  SettingsEffects* real = nullptr;  // the server's own effects
  std::vector<std::string> lan;     // the home-network addresses
  std::function<void()> duringLAN;
  std::string lanError;

  std::vector<std::string> cleanLookupDirs(const std::vector<std::string>& dirs,
                                           const std::vector<std::string>& media) override {
    return real->cleanLookupDirs(dirs, media);
  }
  void emptyRecapCache() override {
    note("recaps");
    real->emptyRecapCache();
  }
  void lookupReset() override {
    note("lookupReset");
    real->lookupReset();
  }
  void librarySetRoots(const std::vector<std::string>& d) override { note("roots " + join(d)); }
  void librarySetSkip(const std::vector<std::string>& d) override { note("skip " + join(d)); }
  void privateSetRoots(const std::vector<std::string>& d) override { note("privateRoots " + join(d)); }
  void forgetMissing() override {
    note("forgetMissing");
    real->forgetMissing();
  }
  void forgetRecapFiles() override { real->forgetRecapFiles(); }

  void watchFolders(const std::vector<std::string>& d) override { note("watch " + join(d)); }
  void startRefresh() override { note("refresh"); }

  // The private folders, whose answer block is the one of no private folder.
  struct Private final : PrivateFolders {
    explicit Private(Recorder& r) : rec(r) {}
    void writeStatus(json::Writer& w) const override { nullPrivateFolders().writeStatus(w); }
    std::vector<std::string> itemsUnder(const std::vector<std::string>& dirs) override {
      rec.note("under " + join(dirs));
      return std::vector<std::string>{"item1", "item2"};
    }
    void purgeCache() override { rec.note("purgePrivateCache"); }
    void forget(const std::vector<std::string>& items) override { rec.note("forgetPrivate " + join(items)); }
    void forgetAll() override {}
    Recorder& rec;
  } privateFolders{*this};

  // Remote access, whose answer block is the one of no remote access.
  struct Remote final : RemoteAccess {
    explicit Remote(Recorder& r) : rec(r) {}
    std::optional<AppEntry> remoteForApps() const override { return std::nullopt; }
    void writeStatus(json::Writer& w) const override { nullRemoteAccess().writeStatus(w); }
    void setRemote(bool on) override { rec.note(on ? "remote on" : "remote off"); }
    ConnectAddress connectAddress() const override { return nullRemoteAccess().connectAddress(); }
    Recorder& rec;
  } remoteAccess{*this};

  std::vector<std::string> lanAddresses() const override { return lan; }
  Result<void> setLAN(bool on) override {
    note(on ? "lan on" : "lan off");
    if (duringLAN) duringLAN();
    if (!lanError.empty()) return fail(lanError);
    return {};
  }

 private:
  void note(std::string what) { effects.push_back(std::move(what)); }
};

// A server over a data folder of its own, with the other parts' effects recorded in order.
class Settings : public ::testing::Test {
 protected:
  Settings()
      : data(tmp / "data"), xdg(tmp / "xdg"), home(tmp / "home"), m1(tmp / "m1"), m2(tmp / "m2"), p1(tmp / "p1") {
    for (const auto& d : {data, xdg, home, m1, m2, p1}) fs::create_directories(d);
    env.set("XDG_CONFIG_HOME", xdg);
    env.set("HOME", home);
  }

  ~Settings() override { safefile::testing::setRenameHook({}); }

  // The recording parts; `tweak` may change them before the server is made.
  Server::Parts recordingParts() {
    Server::Parts parts;
    parts.settings.effects = &recorder;
    parts.settings.runs = &recorder;
    parts.privateFolders = &recorder.privateFolders;
    parts.remoteAccess = &recorder.remoteAccess;
    parts.homeNetwork = &recorder;
    return parts;
  }

  void start(const Config& cfg, Server::Parts parts) {
    srv = ::vimbrel::testing::makeServer(data, cfg, std::move(parts), 0);
    ASSERT_TRUE(srv);
    recorder.real = &srv->ownSettingsEffects();
  }
  void start(const Config& cfg = {}) { start(cfg, recordingParts()); }

  testing::Recorder post(const std::string& body) {
    http::Request r = testing::makeRequest(
        {.method = "POST", .target = "/api/config", .headers = {{"Content-Type", "application/json"}}, .body = body});
    testing::Recorder rec;
    srv->settings().handleSetConfig(r, rec);
    return rec;
  }

  boost::json::object get() {
    http::Request r = testing::makeRequest({.target = "/api/config"});
    testing::Recorder rec;
    srv->settings().handleGetConfig(r, rec);
    EXPECT_EQ(rec.status(), 200);
    EXPECT_EQ(rec.sentHeader("Content-Type"), "application/json");
    EXPECT_TRUE(rec.body().ends_with("\n"));
    auto v = json::parse(rec.body());
    EXPECT_TRUE(v.has_value()) << rec.body();
    if (!v || !v->is_object()) return {};
    return v->as_object();
  }

  std::string configFile() const { return data + "/config.json"; }

  TempDir tmp;
  std::string data, xdg, home, m1, m2, p1;
  testing::EnvGuard env;
  Recorder recorder;
  std::vector<std::string>& effects = recorder.effects;
  std::function<void()>& duringLAN = recorder.duringLAN;
  std::string& lanError = recorder.lanError;
  std::unique_ptr<Server> srv;
};

// ---- GET /api/config ----

TEST_F(Settings, FreshServerAnswersTheKeysInOrderWithNullFoldersAndLanOn) {
  start(loadConfig(data + "/config.json"));
  auto o = get();
  std::vector<std::string> keys;
  for (const auto& kv : o) keys.emplace_back(kv.key());
  const std::vector<std::string> want = {
      "mediaDirs", "privateDirs", "unreachable", "private", "hasTmdbKey", "hasYoutubeKey", "lookup",
      "noLookupDirs", "lan", "addresses", "sharedAddresses", "canImport", "canPlex", "remote", "remoteStatus", "connect",
      "pairing", "pairCode", "devices", "shares", "friends", "canAutostart", "autostart", "builtinTmdb",
      "builtinYoutube", "suggested", "backup", "update"};
  EXPECT_EQ(keys, want);
  EXPECT_TRUE(o["mediaDirs"].is_null());
  EXPECT_TRUE(o["privateDirs"].is_null());
  EXPECT_EQ(o["lan"], true);
  EXPECT_EQ(o["unreachable"], boost::json::array());
  EXPECT_EQ(o["noLookupDirs"], boost::json::array());
  EXPECT_EQ(o["lookup"], true);
  EXPECT_EQ(o["canAutostart"], true);
  EXPECT_EQ(o["autostart"], false);
  EXPECT_EQ(o["addresses"], boost::json::array());
  EXPECT_EQ(o["devices"], boost::json::array());
  EXPECT_EQ(o["private"], boost::json::parse(R"({"code":"","phones":[]})"));
  // The server's own connect client, switched off until remote access starts.
  EXPECT_EQ(o["connect"], boost::json::parse(R"({"code":"","state":"off","why":""})"));
  EXPECT_EQ(o["remoteStatus"], boost::json::parse(R"({"state":"","detail":"","address":"","pinned":false})"));
  EXPECT_EQ(o["update"].as_object().at("auto"), true);
  for (const char* k : {"canImport", "canPlex", "builtinTmdb", "builtinYoutube", "hasTmdbKey", "hasYoutubeKey"}) {
    EXPECT_EQ(o[k], false) << k;
  }
}

TEST_F(Settings, AnswerTellsWhetherKeysAreSetButNeverSendsThem) {
  Config c;
  const std::string gone = tmp / "unplugged";
  c.MediaDirs = std::vector<std::string>{m1, gone};
  c.PrivateDirs = {p1, tmp / "gone-private"};
  c.TMDBKey = "tmdb-secret-1234";
  c.YouTubeKey = "yt-secret-5678";
  c.NoLookup = true;
  c.NoLookupDirs = {m1};
  c.Remote = true;
  c.Pairing = true;
  c.backup = {"week", m2};
  fs::create_directories(home + "/Movies");
  auto parts = recordingParts();
  recorder.lan = {"http://192.168.1.5:8686", "http://100.64.3.4:8686"};
  struct PlexHere final : Imports {
    bool canImport() const override { return false; }
    bool canPlex() const override { return true; }
    void runQueued(std::chrono::system_clock::time_point) override {}
  };
  struct OneInvite final : GuestShares {
    void writeList(json::Writer& w) const override {
      w.beginArray();
      w.value(std::string("invite"));
      w.endArray();
    }
  };
  struct Silent final : NullFriends {
    void writeView(json::Writer&) const override {}  // writes nothing: the default stands in
  };
  struct EveryOnly final : Backups {
    void writeStatus(json::Writer& w, const Config& cfg) const override {
      w.beginObject();
      w.field("every", cfg.backup.every);
      w.endObject();
    }
  };
  static PlexHere imports;
  static const settingstest::FixedKeys keys("built-in");
  static const OneInvite shares;
  static const Silent friends;
  static const EveryOnly backups;
  parts.settings.imports = &imports;
  parts.keys = &keys;
  parts.settings.shares = &shares;
  parts.friends = &friends;
  parts.settings.backups = &backups;
  start(c, std::move(parts));
  ASSERT_TRUE(setAutostart(true, "/usr/bin/vimbrel").has_value());

  http::Request r = testing::makeRequest({.target = "/api/config"});
  testing::Recorder rec;
  srv->settings().handleGetConfig(r, rec);
  EXPECT_EQ(rec.body().find("secret"), std::string::npos) << rec.body();

  auto o = get();
  EXPECT_EQ(o["mediaDirs"], boost::json::parse("[" + js(m1) + "," + js(gone) + "]"));
  EXPECT_EQ(o["unreachable"], boost::json::parse("[" + js(gone) + "," + js(tmp / "gone-private") + "]"));
  EXPECT_EQ(o["hasTmdbKey"], true);
  EXPECT_EQ(o["hasYoutubeKey"], true);
  EXPECT_EQ(o["lookup"], false);
  EXPECT_EQ(o["noLookupDirs"], boost::json::parse("[" + js(m1) + "]"));
  EXPECT_EQ(o["addresses"], boost::json::parse(R"(["http://192.168.1.5:8686","http://100.64.3.4:8686"])"));
  // A listener on a provider's shared address is shown apart (and still listed).
  EXPECT_EQ(o["sharedAddresses"], boost::json::parse(R"(["http://100.64.3.4:8686"])"));
  EXPECT_EQ(o["canPlex"], true);
  EXPECT_EQ(o["builtinTmdb"], true);
  EXPECT_EQ(o["remote"], true);
  EXPECT_EQ(o["pairing"], true);
  EXPECT_EQ(o["shares"], boost::json::parse(R"(["invite"])"));
  EXPECT_EQ(o["friends"], boost::json::array());
  EXPECT_EQ(o["backup"], boost::json::parse(R"({"every":"week"})"));
  EXPECT_EQ(o["autostart"], true);
  EXPECT_EQ(o["suggested"], boost::json::parse("[" + js(home + "/Movies") + "]"));
  EXPECT_TRUE(o.contains("pairCode"));
}

// ---- POST /api/config: what is stored and what follows ----

TEST_F(Settings, EmptyObjectDropsStrayEntriesRewritesTheFileAndRunsTheEffects) {
  Config c;
  c.MediaDirs = std::vector<std::string>{m1, p1};
  c.PrivateDirs = {p1};
  c.NoLookupDirs = {m1, tmp / "not-media"};
  c.Pairing = true;
  start(c);
  auto rec = post("{}");
  ASSERT_EQ(rec.status(), 204) << rec.body();
  EXPECT_EQ(rec.body(), "");

  Config want = c;
  want.MediaDirs = std::vector<std::string>{m1};
  want.NoLookupDirs = {m1};
  EXPECT_EQ(configFileBytes(srv->settings().config()), configFileBytes(want));
  EXPECT_EQ(readFile(configFile()), configFileBytes(want));
  EXPECT_EQ(effects, (std::vector<std::string>{"lookupReset", "roots " + m1, "skip " + p1, "privateRoots " + p1,
                                               "watch " + m1, "refresh"}));
}

TEST_F(Settings, EffectsRunInTheirOrderAfterTheSave) {
  Config c;
  c.MediaDirs = std::vector<std::string>{m1};
  start(c);
  writeFile(data + "/recaps.json", "{}");
  auto rec = post(R"({"remote":true,"privateDirs":[)" + js(p1) + R"(],"tmdbKey":" k1 ","youtubeKey":"\ty1 "})");
  ASSERT_EQ(rec.status(), 204) << rec.body();
  EXPECT_EQ(effects, (std::vector<std::string>{"recaps", "remote on", "under " + p1, "lookupReset", "roots " + m1,
                                               "skip " + p1, "privateRoots " + p1, "purgePrivateCache",
                                               "forgetPrivate item1,item2", "watch " + m1, "forgetMissing",
                                               "refresh"}));
  EXPECT_FALSE(fs::exists(data + "/recaps.json"));
  const Config now = srv->settings().config();
  EXPECT_EQ(now.TMDBKey, "k1");
  EXPECT_EQ(now.YouTubeKey, "y1");
  EXPECT_TRUE(now.Remote);

  // The same private list again is no change; the keys, sent unchanged, still count.
  effects.clear();
  rec = post(R"({"remote":true,"privateDirs":[)" + js(p1) + R"(],"tmdbKey":"k1"})");
  ASSERT_EQ(rec.status(), 204) << rec.body();
  EXPECT_EQ(effects, (std::vector<std::string>{"lookupReset", "roots " + m1, "skip " + p1, "privateRoots " + p1,
                                               "watch " + m1, "forgetMissing", "refresh"}));
}

TEST_F(Settings, ExactFileAfterASave) {
  start(loadConfig(data + "/config.json"));
  fs::create_directories(m2 + "/backups");
  fs::create_directories(tmp / "backups");
  auto change = [&](const std::string& backupDir) {
    return R"({"mediaDirs":[" )" + m1 + R"(/ ", "", )" + js(m2) + R"(],"privateDirs":[)" + js(p1) +
           R"(],"tmdbKey":" key ","lan":false,"pairing":true,"backup":{"every":"day","dir":)" + js(backupDir) +
           R"(},"autoUpdate":false,"lookup":false,"noLookupDirs":[)" + js(m2 + "/") + "]}";
  };
  // The backup folder lies inside a media folder.
  auto rec = post(change(" " + p1 + "/../m2/backups/ "));
  ASSERT_EQ(rec.status(), 400);
  EXPECT_EQ(rec.body(), "backups cannot go inside a media folder: Vimbrel only reads those\n");
  EXPECT_FALSE(fs::exists(configFile()));

  rec = post(change(" " + p1 + "/../backups/ "));
  ASSERT_EQ(rec.status(), 204) << rec.body();
  const std::string want = "{\n"
                           "  \"mediaDirs\": [\n"
                           "    \"" + m1 + "\",\n"
                           "    \"" + m2 + "\"\n"
                           "  ],\n"
                           "  \"privateDirs\": [\n"
                           "    \"" + p1 + "\"\n"
                           "  ],\n"
                           "  \"tmdbKey\": \"key\",\n"
                           "  \"lan\": false,\n"
                           "  \"youtubeKey\": \"\",\n"
                           "  \"pairing\": true,\n"
                           "  \"remote\": false,\n"
                           "  \"backup\": {\n"
                           "    \"every\": \"day\",\n"
                           "    \"dir\": \"" + tmp.path() + "/backups\"\n"
                           "  },\n"
                           "  \"noAutoUpdate\": true,\n"
                           "  \"noLookup\": true,\n"
                           "  \"noLookupDirs\": [\n"
                           "    \"" + m2 + "\"\n"
                           "  ]\n"
                           "}";
  EXPECT_EQ(readFile(configFile()), want);
  struct stat st{};
  ASSERT_EQ(::stat(configFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(configFileBytes(srv->settings().config()), want);
}

TEST_F(Settings, CurrentFoldersOnAnUnpluggedDiskAreNotCheckedAgain) {
  const std::string gone = tmp / "unplugged";
  Config c;
  c.MediaDirs = std::vector<std::string>{m1, gone};
  c.PrivateDirs = {tmp / "unplugged-private"};
  start(c);
  // Spelt differently but the same folder once cleaned.
  auto rec = post(R"({"mediaDirs":[)" + js(m1) + "," + js(gone + "/") + R"(],"privateDirs":[)" +
                  js(tmp / "unplugged-private/.") + "]}");
  ASSERT_EQ(rec.status(), 204) << rec.body();
  EXPECT_EQ(srv->settings().config().mediaDirs(), (std::vector<std::string>{m1, gone}));

  rec = post(R"({"mediaDirs":[)" + js(m1) + "," + js(gone) + "," + js(tmp / "also-gone") + "]}");
  EXPECT_EQ(rec.status(), 400);
  EXPECT_EQ(rec.body(), tmp / "also-gone" + " is not a folder\n");
}

TEST_F(Settings, AFolderBothMediaAndPrivateEndsUpPrivateOnly) {
  start();
  auto rec = post(R"({"mediaDirs":[)" + js(m1) + "," + js(p1) + R"(],"privateDirs":[)" + js(p1 + "/") +
                  "]}");
  ASSERT_EQ(rec.status(), 204) << rec.body();
  const Config c = srv->settings().config();
  EXPECT_EQ(c.mediaDirs(), std::vector<std::string>{m1});
  EXPECT_EQ(c.PrivateDirs, std::vector<std::string>{p1});
}

TEST_F(Settings, LetterCaseTellsFoldersApart) {
  const std::string upper = tmp / "Films", lower = tmp / "films";
  fs::create_directories(upper);
  Config c;
  c.MediaDirs = std::vector<std::string>{upper};
  start(c);
  // Another folder, which does not exist.
  auto rec = post(R"({"mediaDirs":[)" + js(upper) + "," + js(lower) + "]}");
  EXPECT_EQ(rec.status(), 400);
  EXPECT_EQ(rec.body(), lower + " is not a folder\n");

  // Once it exists, a private "films" leaves the media folder "Films" alone.
  fs::create_directories(lower);
  rec = post(R"({"mediaDirs":[)" + js(upper) + R"(],"privateDirs":[)" + js(lower) +
             R"(],"noLookupDirs":[)" + js(lower) + "," + js(upper) + "]}");
  ASSERT_EQ(rec.status(), 204) << rec.body();
  EXPECT_EQ(srv->settings().config().mediaDirs(), std::vector<std::string>{upper});
  EXPECT_EQ(srv->settings().config().NoLookupDirs, std::vector<std::string>{upper});
}

TEST_F(Settings, LookupExceptionsFollowTheMediaFolders) {
  Config c;
  c.MediaDirs = std::vector<std::string>{m1, m2};
  c.NoLookupDirs = {m1, m2};
  start(c);
  auto rec = post(R"({"noLookupDirs":[)" + js(m2 + "/./") + "," + js(tmp / "elsewhere") + "," +
                  js(m2) + "]}");
  ASSERT_EQ(rec.status(), 204) << rec.body();
  EXPECT_EQ(srv->settings().config().NoLookupDirs, std::vector<std::string>{m2});

  rec = post(R"({"mediaDirs":[)" + js(m1) + "]}");
  ASSERT_EQ(rec.status(), 204) << rec.body();
  EXPECT_TRUE(srv->settings().config().NoLookupDirs.empty());
}

TEST_F(Settings, BackupBlockIsReplacedWhole) {
  Config c;
  c.backup = {"week", m2};
  start(c);
  auto rec = post(R"({"backup":{"every":"","dir":"  "}})");
  ASSERT_EQ(rec.status(), 204) << rec.body();
  EXPECT_EQ(srv->settings().config().backup.every, "");
  EXPECT_EQ(srv->settings().config().backup.dir, "");
  EXPECT_NE(readFile(configFile())->find("\"backup\": {}"), std::string::npos) << *readFile(configFile());

  for (const char* every : {"hour", "day", "week", "month"}) {
    rec = post(std::string(R"({"backup":{"every":")") + every + "\"}}");
    EXPECT_EQ(rec.status(), 204) << every;
    EXPECT_EQ(srv->settings().config().backup.every, every);
  }
}

TEST_F(Settings, NullAndUnknownKeysChangeNothing) {
  Config c;
  c.MediaDirs = std::vector<std::string>{m1};
  c.Pairing = true;
  c.TMDBKey = "k";
  start(c);
  auto rec = post(R"({"mediaDirs":null,"pairing":null,"tmdbKey":null,"backup":null,"themeColour":"teal",)"
                  R"("future":{"deep":[1,{"x":null}]}})");
  ASSERT_EQ(rec.status(), 204) << rec.body();
  EXPECT_EQ(configFileBytes(srv->settings().config()), configFileBytes(c));
  EXPECT_EQ(std::count(effects.begin(), effects.end(), "forgetMissing"), 0);
}

TEST_F(Settings, EmptyMediaListIsStoredAsEmptyNotNull) {
  start();
  ASSERT_EQ(post(R"({"mediaDirs":["", "  "]})").status(), 204);
  EXPECT_NE(readFile(configFile())->find("\"mediaDirs\": [],"), std::string::npos) << *readFile(configFile());
}

// ---- Refusals ----

struct Refusal {
  std::string name;
  std::string body;  // "@" stands for the test's folder
  int status;
  std::string text;  // the same
};

std::string fill(std::string s, const std::string& root) {
  for (auto at = s.find('@'); at != std::string::npos; at = s.find('@', at + root.size())) s.replace(at, 1, root);
  return s;
}

TEST_F(Settings, RefusalsStopBeforeAnythingIsStored) {
  const std::string longPath = "/" + std::string(10240, 'a');
  const Refusal cases[] = {
      {"not JSON", "not json", 400, json::parse("not json").error().message()},
      {"cut short", R"({"lan":)", 400, json::parse(R"({"lan":)").error().message()},
      {"not an object", "[1,2]", 400, "json: expected an object"},
      {"wrong type", R"({"lan":"yes"})", 400, R"(json: field "lan": expected true or false)"},
      {"list as text", R"({"mediaDirs":"@/m1"})", 400, R"(json: field "mediaDirs": expected a list)"},
      {"number in a list", R"({"privateDirs":[1]})", 400, R"(json: field "privateDirs[0]": expected a string)"},
      {"backup as text", R"({"backup":"daily"})", 400, R"(json: field "backup": expected an object)"},
      {"missing folder", R"({"mediaDirs":["@/m1"," @/nope "]})", 400, "@/nope is not a folder"},
      {"relative", R"({"mediaDirs":["m1"]})", 400, "m1 is not a folder"},
      {"climbing", R"({"mediaDirs":["../../etc"]})", 400, "../../etc is not a folder"},
      {"a file", R"({"mediaDirs":["@/data/file"]})", 400, "@/data/file is not a folder"},
      {"NUL byte", R"({"mediaDirs":["@/m1\u0000/x"]})", 400, std::string("@/m1\0/x is not a folder", 23)},
      {"10 KB path", R"({"mediaDirs":[")" + longPath + R"("]})", 400, longPath + " is not a folder"},
      {"holds the data folder", R"({"mediaDirs":["@"]})", 400,
       "@ contains Vimbrel's data folder and cannot be a media folder"},
      {"is the data folder", R"({"privateDirs":["@/data/"]})", 400,
       "@/data contains Vimbrel's data folder and cannot be a media folder"},
      {"missing private folder", R"({"privateDirs":["@/gone"]})", 400, "@/gone is not a folder"},
      {"backup word", R"({"backup":{"every":"daily"}})", 400, "backups can be made every hour, day, week or month"},
      {"backup word's case", R"({"backup":{"every":"Hour"}})", 400,
       "backups can be made every hour, day, week or month"},
      {"backup folder missing", R"({"backup":{"every":"day","dir":" @/x/../nope/ "}})", 400, "@/nope is not a folder"},
      {"backup folder relative", R"({"backup":{"dir":"backups/./b"}})", 400, "backups/b is not a folder"},
      {"backup in media", R"({"mediaDirs":["@/m1"],"backup":{"every":"day","dir":"@/m1/sub"}})", 400,
       "backups cannot go inside a media folder: Vimbrel only reads those"},
      {"backup is private", R"({"privateDirs":["@/p1"],"backup":{"dir":"@/p1"}})", 400,
       "backups cannot go inside a media folder: Vimbrel only reads those"},
      {"stored backup in new media", R"({"mediaDirs":["@/m2"]})", 400,
       "backups cannot go inside a media folder: Vimbrel only reads those"},
  };
  Config c;
  c.MediaDirs = std::vector<std::string>{m1};
  c.backup = {"day", m2 + "/b"};
  fs::create_directories(m1 + "/sub");
  fs::create_directories(m2 + "/b");
  writeFile(data + "/file", "x");
  start(c);
  const std::string before = configFileBytes(srv->settings().config());
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto rec = post(fill(k.body, tmp.path()));
    EXPECT_EQ(rec.status(), k.status);
    EXPECT_EQ(rec.body(), fill(k.text, tmp.path()) + "\n");
    EXPECT_EQ(configFileBytes(srv->settings().config()), before);
    EXPECT_FALSE(fs::exists(configFile()));
    EXPECT_TRUE(effects.empty()) << join(effects);
  }
}

TEST_F(Settings, BodyOverTheLimitIsRefused) {
  start();
  // Valid JSON, made too long by blanks.
  auto rec = post(R"({"pairing":true)" + std::string(65536, ' ') + "}");
  EXPECT_EQ(rec.status(), 400);
  EXPECT_EQ(rec.body(), http::ErrBodyTooLarge.message() + "\n");
  EXPECT_FALSE(srv->settings().config().Pairing);

  // Right at the limit is read.
  std::string body = R"({"pairing":true})";
  body.insert(1, 65536 - body.size(), ' ');
  EXPECT_EQ(post(body).status(), 204);
  EXPECT_TRUE(srv->settings().config().Pairing);
}

// ---- Autostart and the home network ----

TEST_F(Settings, AutostartChangesOnlyWhatDiffers) {
  start();
  const std::string entry = *autostartPath();
  ASSERT_TRUE(entry.starts_with(xdg));

  // Off while absent: nothing to do.
  ASSERT_EQ(post(R"({"autostart":false})").status(), 204);
  EXPECT_FALSE(fs::exists(entry));

  // On: the entry starts this very program.
  ASSERT_EQ(post(R"({"autostart":true})").status(), 204);
  auto text = readFile(entry);
  ASSERT_TRUE(text.has_value());
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  EXPECT_NE(text->find("Exec=\"" + self + "\" -no-browser\n"), std::string::npos) << *text;

  // On while present: left as it is.
  writeFile(entry, "kept");
  ASSERT_EQ(post(R"({"autostart":true})").status(), 204);
  EXPECT_EQ(readFile(entry), "kept");

  ASSERT_EQ(post(R"({"autostart":false})").status(), 204);
  EXPECT_FALSE(fs::exists(entry));
}

TEST_F(Settings, AutostartThatCannotBeChangedIsRefusedWithTheFixedText) {
  start();
  writeFile(tmp / "blocker", "a file where the configuration folder should be");
  testing::EnvGuard blocked;
  blocked.set("XDG_CONFIG_HOME", tmp / "blocker");
  auto rec = post(R"({"autostart":true,"pairing":true})");
  EXPECT_EQ(rec.status(), 500);
  EXPECT_EQ(rec.body(), "could not change the Windows startup setting\n");
  EXPECT_FALSE(srv->settings().config().Pairing);
  EXPECT_FALSE(fs::exists(configFile()));
}

TEST_F(Settings, HomeNetworkSwitchRunsOnlyOnAChangeAndItsFailureRefuses) {
  Config c;
  c.LAN = true;
  start(c);
  ASSERT_EQ(post(R"({"lan":true})").status(), 204);
  EXPECT_EQ(std::count(effects.begin(), effects.end(), "lan on"), 0);

  // A failing switch refuses; the autostart change made before it stays.
  effects.clear();
  lanError = "no home-network address found on this computer";
  auto rec = post(R"({"lan":false,"autostart":true,"pairing":true})");
  EXPECT_EQ(rec.status(), 400);
  EXPECT_EQ(rec.body(), "no home-network address found on this computer\n");
  EXPECT_EQ(effects, std::vector<std::string>{"lan off"});
  EXPECT_TRUE(autostartPresent());
  EXPECT_TRUE(srv->settings().config().LAN);
  EXPECT_FALSE(srv->settings().config().Pairing);

  lanError.clear();
  effects.clear();
  ASSERT_EQ(post(R"({"lan":false})").status(), 204);
  EXPECT_EQ(effects.front(), "lan off");
  EXPECT_FALSE(srv->settings().config().LAN);
}

// ---- Saving ----

TEST_F(Settings, FailedWriteLeavesMemoryAsTheFileIs) {
  Config c;
  c.MediaDirs = std::vector<std::string>{m1, p1};
  start(c);
  ASSERT_EQ(post("{}").status(), 204);
  const auto fileBefore = readFile(configFile());
  const std::string memoryBefore = configFileBytes(srv->settings().config());
  effects.clear();

  safefile::testing::setRenameHook([](const std::string&, const std::string&) { return EIO; });
  auto rec = post(R"({"privateDirs":[)" + js(p1) + R"(],"remote":true,"tmdbKey":"k"})");
  safefile::testing::setRenameHook({});
  EXPECT_EQ(rec.status(), 500);
  EXPECT_EQ(rec.body(), "rename " + configFile() + ": Input/output error\n");
  EXPECT_EQ(configFileBytes(srv->settings().config()), memoryBefore);
  EXPECT_EQ(readFile(configFile()), fileBefore);
  EXPECT_TRUE(effects.empty()) << join(effects);
}

TEST_F(Settings, FrozenSavingIsRefusedAndChangesNothing) {
  Config c;
  c.MediaDirs = std::vector<std::string>{m1};
  start(c);
  // The freeze lasts for the rest of the process, so it runs in a child of its own: a
  // fresh run of this program, not a fork of one whose server threads may hold a lock.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        safefile::Freeze();
        auto rec = post(R"({"pairing":true,"mediaDirs":[]})");
        const bool ok = rec.status() == 500 && rec.body() == "saving is frozen: Vimbrel is about to start again\n" &&
                        !srv->settings().config().Pairing && srv->settings().config().mediaDirs() == std::vector<std::string>{m1} &&
                        !fs::exists(configFile()) && effects.empty();
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Settings, TwoChangesOfDifferentSettingsBothSurvive) {
  Config c;
  c.MediaDirs = std::vector<std::string>{m1};
  start(c);
  // Another change is stored while this one is between its checks and its store.
  duringLAN = [this] {
    duringLAN = nullptr;
    auto inner = post(R"({"mediaDirs":[)" + js(m1) + "," + js(m2) + R"(],"remote":true})");
    EXPECT_EQ(inner.status(), 204) << inner.body();
  };
  auto rec = post(R"({"lan":true,"pairing":true})");
  ASSERT_EQ(rec.status(), 204) << rec.body();
  const Config now = srv->settings().config();
  EXPECT_EQ(now.mediaDirs(), (std::vector<std::string>{m1, m2}));
  EXPECT_TRUE(now.Remote);
  EXPECT_TRUE(now.LAN);
  EXPECT_TRUE(now.Pairing);
  EXPECT_EQ(readFile(configFile()), configFileBytes(now));
  // The outer change applies the lists as stored, the inner change's folder included.
  EXPECT_EQ(effects.back(), "refresh");
  EXPECT_EQ(effects[effects.size() - 2], "watch " + m1 + "," + m2);
}

// ---- Helpers ----

TEST(SettingsHelpers, CleanFolder) {
  const std::pair<std::string, std::string> cases[] = {
      {"/m/Films/", "/m/Films"}, {"/m//Films", "/m/Films"}, {"/m/./a/../Films", "/m/Films"}, {"/", "/"},
      {"///", "/"},              {"/..", "/"},              {"//m", "/m"},                   {"", ""},
      {"a/b/", "a/b"},           {"../../etc", "../../etc"}};
  for (const auto& [in, want] : cases) EXPECT_EQ(cleanFolder(in), want) << in;
}

// The one folder rule that every route naming a folder follows (the settings, the age
// rules' fine folders, the forgetting of a folder's titles).
TEST(SettingsHelpers, SameFolderComparesCleanedPathsWithLetterCase) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"/m/Films", "/m/Films", true},
      {"/m/Films", "/m/Films/", true},
      {"/m/Films//", "/m//Films", true},
      {"/m/./Films", "/m/x/../Films", true},
      {"/", "///", true},
      {"/m/Films", "/m/films", false},
      {"/m/Films", "/M/FILMS/", false},
      {"/m/Ünï", "/m/ünï", false},
      {"/m/Films", "/m/FilmsX", false},
      {"/m/Films", "/m/Films/Sub", false},
      {"/m/Films", "m/Films", false},
      {"/m/Films", "/m/Films ", false},
      {"", "/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sameFolder(c.a, c.b), c.same) << c.a << " | " << c.b;
    EXPECT_EQ(sameFolder(c.b, c.a), c.same) << c.b << " | " << c.a;
  }
}

TEST(SettingsHelpers, NewlyAddedComparesCleanedAndCaseSensitively) {
  const std::vector<std::string> current = {"/m/Films", "/m/tv/"};
  EXPECT_EQ(newlyAdded(current, {"/m/Films/", "/m/films", "/m/tv", "/m/new", "/m/./Films"}),
            (std::vector<std::string>{"/m/films", "/m/new"}));
  EXPECT_TRUE(newlyAdded({}, {}).empty());
  EXPECT_EQ(newlyAdded({}, {"/a", "/a"}), (std::vector<std::string>{"/a", "/a"}));
}

TEST(SettingsHelpers, UnreachableKeepsTheOrderOfAllLists) {
  TempDir t;
  fs::create_directories(t / "here");
  writeFile(t / "file", "x");
  EXPECT_EQ(unreachable({{t / "here", t / "gone1", t / "file"}, {t / "gone2", t / "here"}}),
            (std::vector<std::string>{t / "gone1", t / "file", t / "gone2"}));
}

TEST(SettingsHelpers, KeepMediaFoldersUsesTheMediaSpelling) {
  EXPECT_EQ(keepMediaFolders({"/m/b/", "/x", "/m/a", "/m/b", "/m/A"}, {"/m/a", "/m/b"}),
            (std::vector<std::string>{"/m/b", "/m/a"}));
}

}  // namespace
}  // namespace vimbrel::server
