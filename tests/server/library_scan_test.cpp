// The server's libraries in the refresh: a real clip probed by a real FFprobe, the index
// file written, the watched folders rescanned once they are quiet, the private folders
// kept in their own library.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "server/server.h"
#include "support/clips.h"
#include "support/http_testing.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace vimbrel::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class ServerLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::haveFFmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    fs::create_directories(media);
    fs::create_directories(secret);
    ASSERT_TRUE(testing::makeClip(media + "/Arrival (2016).mp4"));
  }
  std::unique_ptr<Server> start(Server::Parts parts = {}) {
    Config cfg;
    cfg.MediaDirs = std::vector<std::string>{media};
    cfg.PrivateDirs = {secret};
    auto made = Server::New(data.path(), "CP1255", 0, web::Files::embedded(), cfg, std::move(parts));
    EXPECT_TRUE(made.has_value());
    if (!made) return nullptr;
    EXPECT_TRUE((*made)->toolsReady.raised()) << "ffmpeg and ffprobe are on PATH";
    return std::move(*made);
  }
  // Waits until the main library holds n items; the time it took, or nothing.
  static std::optional<Clock::duration> waitItems(Server& s, std::size_t n, Clock::duration within) {
    const auto t0 = Clock::now();
    while (Clock::now() - t0 < within) {
      if (s.library().Size() == n) return Clock::now() - t0;
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

  testing::TempDir data;
  testing::TempDir root;
  const std::string media = root / "media";
  const std::string secret = root / "media/private";
};

TEST_F(ServerLibrary, RefreshIndexesTheClipAndWritesTheIndexFile) {
  testing::LogCapture log;
  auto s = start();
  ASSERT_TRUE(s);
  s->Refresh();
  ASSERT_EQ(s->library().Size(), 1u);
  const auto items = s->library().List();
  EXPECT_EQ(items[0]->Title, "Arrival");
  EXPECT_EQ(items[0]->Year, 2016);
  EXPECT_EQ(items[0]->Container, "mp4");
  ASSERT_TRUE(items[0]->Video);
  EXPECT_EQ(items[0]->Video->Codec, "h264");
  const auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "library: 1 items"), lines.end());

  struct stat st{};
  ASSERT_EQ(::stat((data / "library.v2.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A new server reads the index file: the item is there before any scan.
  s.reset();
  auto again = start();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->library().Size(), 1u);
}

TEST_F(ServerLibrary, PrivateFoldersGoToThePrivateLibraryOnly) {
  ASSERT_TRUE(testing::makeClip(secret + "/Diary 2020-05-01.mp4"));
  auto s = start();
  ASSERT_TRUE(s);
  s->Refresh();
  EXPECT_EQ(s->library().Size(), 1u);
  ASSERT_EQ(s->privateLibrary().Size(), 1u);
  EXPECT_TRUE(fs::exists(data / "private.v1.json"));
  for (const auto& item : s->library().List()) EXPECT_EQ(item->Path.find(secret), std::string::npos);
}

TEST_F(ServerLibrary, ANewFileInAWatchedFolderIsScannedOnceTheFolderIsQuiet) {
  auto s = start();
  ASSERT_TRUE(s);
  s->Refresh();
  ASSERT_EQ(s->library().Size(), 1u);
  s->WatchFolders();
  std::this_thread::sleep_for(300ms);  // the watcher is set up
  ASSERT_TRUE(testing::makeClip(root / "made.mp4"));
  fs::rename(root / "made.mp4", media + "/Heat (1995).mp4");
  const auto took = waitItems(*s, 2, 30s);
  ASSERT_TRUE(took) << "the new file was never scanned";
  // The refresh waits for 8 s of quiet after the last change.
  EXPECT_GE(*took, 7s);
  EXPECT_LE(*took, 20s);
}

TEST_F(ServerLibrary, ASettingsChangeHandsTheLibrariesTheirNewFolders) {
  ASSERT_TRUE(testing::makeClip(secret + "/Diary.mp4"));
  Server::Parts parts;
  parts.settings.startRefresh = [] {};
  parts.settings.watchFolders = [](const std::vector<std::string>&) {};
  auto s = start(std::move(parts));
  ASSERT_TRUE(s);
  s->Refresh();
  ASSERT_EQ(s->library().Size(), 1u);
  ASSERT_EQ(s->privateLibrary().Size(), 1u);
  // No private folders any more: the main library no longer skips the folder, the
  // private library lets its item go at once.
  http::Request r = testing::makeRequest({.method = "POST",
                                          .target = "/api/config",
                                          .headers = {{"Content-Type", "application/json"}},
                                          .body = R"({"privateDirs":[]})"});
  testing::Recorder rec;
  s->handleSetConfig(r, rec);
  ASSERT_EQ(rec.status(), 204) << rec.body();
  EXPECT_EQ(s->privateLibrary().Size(), 0u);
  s->library().Scan();
  EXPECT_EQ(s->library().Size(), 2u);
}

}  // namespace
}  // namespace vimbrel::server
