// A private film leaves no trace where other viewers look: a whole server over a data
// folder with one main film and one private film, the private one played (picture, seek
// frame, subtitles, stream) and reported on, with the traces it would have left had it
// once been in the main library; after the phones are forgotten and a refresh, no file
// of the data folder outside private-cache names it, and no answer shows it to a profile.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "log/log.h"
#include "media/library.h"
#include "meta/key.h"
#include "meta/metadata.h"
#include "server/history/history.h"
#include "server/private/private_support.h"
#include "server/seams/null_metadata_sync.h"
#include "server/seams/private_pass.h"
#include "server/server.h"
#include "support/clips.h"
#include "support/fake_clock.h"
#include "support/files.h"
#include "support/http_testing.h"
#include "support/make_server.h"
#include "support/temp_dir.h"

namespace vimbrel::server {
namespace {

namespace fs = std::filesystem;

// Lets every request use the private items, as a linked phone's pass would.
class AdmitAll final : public PrivatePass {
 public:
  bool privateOK(const http::Request&, std::string_view) const override { return true; }
};

// The words of the file's name in lower case, as any file might hold them.
bool names(const std::string& text, const std::string& word) {
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.find(word) != std::string::npos;
}

class NoTraces : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::haveFFmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    fs::create_directories(media);
    fs::create_directories(priv);
    ASSERT_TRUE(testing::makeClip(media + "/Arrival (2016).mp4"));
    ASSERT_TRUE(testing::makeClip(priv + "/Holiday Quokka.mkv"));
    ASSERT_TRUE(testing::writeFile(priv + "/Holiday Quokka.en.srt", "1\n00:00:00,000 --> 00:00:00,900\nHello\n"));
    ASSERT_TRUE(log::openLogFile(data.path()));
    // The intro detection and the subtitle timing kept notes of it in the main library.
    const std::string id = media::idFor(priv + "/Holiday Quokka.mkv");
    ASSERT_TRUE(testing::writeFile(data / "intros.json", R"({")" + id + R"(":{"modTime":1,"peers":2}})"));
    ASSERT_TRUE(testing::writeFile(data / "subsync.json",
                                   R"({")" + id + R"(|0a1b2c3d4e5f|1|2|3":{"shift":0.5,"sure":1,"use":true}})"));
    Config cfg;
    cfg.MediaDirs = std::vector<std::string>{media};
    cfg.PrivateDirs = {priv};
    Server::Parts parts;
    parts.clock = &clock;
    parts.privatePass = &pass;
    parts.privatePhones = &phones;
    // No title is looked up online; the metadata store is filled by the test.
    parts.refresh.metadata = &nullMetadataSync();
    srv = testing::makeServer(data.path(), cfg, std::move(parts), 0);
    ASSERT_TRUE(srv);
    handler = srv->handler();
    srv->refresher().refreshNow();
    ASSERT_EQ(srv->library().Size(), 1u);
    ASSERT_EQ(srv->privateLibrary().Size(), 1u);
    film = srv->privateLibrary().List()[0];
    mainId = srv->library().List()[0]->ID;
  }

  testing::Recorder call(std::string method, std::string target, std::string body = "", std::string token = "") {
    testing::RequestSpec spec;
    spec.method = std::move(method);
    spec.target = std::move(target);
    spec.body = std::move(body);
    spec.headers = {{"Host", "127.0.0.1:8686"}};
    if (!spec.body.empty()) spec.headers.emplace_back("Content-Type", "application/json");
    if (!token.empty()) spec.headers.emplace_back("X-Vimbrel-Profile", token);
    return testing::run(handler, spec);
  }

  // What the viewers, the history, the metadata store and the shared caches would hold of
  // the film had it been in the main library before its folder became private.
  void leaveOldTraces(const std::string& profile) {
    const std::string key = meta::Key(*film);
    ASSERT_TRUE(srv->viewers().changeData([&](profiles::UserData& d) {
      d.progress[profile][film->ID] = {.pos = 30, .updated = 1};
      d.list[profile][key] = 1;
      d.list[profile][film->ID] = 2;
      d.titles[profile][key] = 30;
      d.cwHidden[profile][key] = 3;
      return true;
    }));
    srv->history().noteWatched(profile, key, clock.unixSeconds(), 30);
    srv->metadata()->records().change([&](meta::Records& r) { r[key].title = "Holiday Quokka"; });
    ASSERT_TRUE(srv->metadata()->records().save());
    for (const char* rel : {"thumbs/%s.jpg", "dlsubs/%s.en.none", "fp/%s_1_intro.fp", "subs/%s_0.vtt"}) {
      std::string path = data / rel;
      path.replace(path.find("%s"), 2, film->ID);
      ASSERT_TRUE(testing::writeFile(path, "Holiday Quokka"));
    }
  }

  // Every file of the data folder outside private-cache that names the film; the private
  // library's own index names its files by design, and the private store (private.json,
  // 0600) keeps the film's position under its ID, never its name.
  std::vector<std::string> filesNamingIt() {
    std::vector<std::string> found;
    const fs::path cache = fs::path(data.path()) / "private-cache";
    for (auto it = fs::recursive_directory_iterator(data.path()); it != fs::recursive_directory_iterator(); ++it) {
      if (it->path() == cache) {
        it.disable_recursion_pending();
        continue;
      }
      if (!it->is_regular_file() || it->path().filename() == "private.v1.json") continue;
      const std::string text = testing::fileText(it->path().string());
      const bool ownStore = it->path().filename() == "private.json";
      if (names(text, "holiday quokka") || (!ownStore && names(text, film->ID)) ||
          names(it->path().filename().string(), film->ID)) {
        found.push_back(it->path().string());
      }
    }
    return found;
  }

  testing::TempDir data, root;
  std::string media = root / "media";
  std::string priv = root / "Private";
  testing::FakeClock clock;
  AdmitAll pass;
  FakePhones phones{clock};
  std::unique_ptr<Server> srv;
  http::Handler handler;
  media::Item film;
  std::string mainId;
};

TEST_F(NoTraces, AForgottenPrivateFilmIsNamedNowhereOutsideItsCache) {
  const testing::ChosenProfile ann = testing::chooseNewProfile(handler, "Ann", "");
  ASSERT_FALSE(ann.token.empty());
  leaveOldTraces(ann.id);
  // The main film is watched too: its entries stay.
  ASSERT_EQ(call("POST", "/api/media/" + mainId + "/progress", R"({"pos":0.5})", ann.token).status(), 204);

  // The film is played: its picture, a seek frame, its subtitles, the stream, a position.
  const std::string item = "/api/media/" + film->ID;
  EXPECT_EQ(call("GET", item + "/thumb").status(), 200);
  EXPECT_EQ(call("GET", item + "/frame?t=0").status(), 200);
  ASSERT_FALSE(film->Subs.empty());
  EXPECT_EQ(call("GET", item + "/subs/" + std::to_string(film->Subs.size() - 1)).status(), 200);
  EXPECT_EQ(call("GET", item + "/stream").status(), 200);
  EXPECT_EQ(call("POST", item + "/progress", R"({"pos":0.5})", ann.token).status(), 204);
  // A stream FFmpeg cannot make writes its words about the film to the log.
  (void)call("GET", item + "/stream?a=7");
  EXPECT_FALSE(fs::is_empty(data / "private-cache/thumbs"));

  // The list answers the phone, then the phones are forgotten and the library refreshed.
  auto listed = call("GET", "/api/private");
  ASSERT_EQ(listed.status(), 200) << listed.body();
  EXPECT_TRUE(names(listed.body(), film->ID));
  EXPECT_EQ(call("DELETE", "/api/private/phones").status(), 204);
  EXPECT_EQ(phones.forgets, 1);
  EXPECT_FALSE(fs::exists(data / "private-cache"));
  srv->refresher().refreshNow();
  srv->history().flush();

  EXPECT_EQ(filesNamingIt(), std::vector<std::string>{});
  for (const char* target : {"/api/library", "/api/stats", "/api/stats?range=all"}) {
    auto answer = call("GET", target, "", ann.token);
    EXPECT_EQ(answer.status(), 200) << target;
    EXPECT_FALSE(names(answer.body(), film->ID)) << target << ": " << answer.body();
    EXPECT_FALSE(names(answer.body(), "quokka")) << target << ": " << answer.body();
  }
  // The main film keeps what its viewer kept of it.
  EXPECT_TRUE(
      srv->viewers().readData([&](const profiles::UserData& d) { return d.progress.at(ann.id).contains(mainId); }));
}

}  // namespace
}  // namespace vimbrel::server
