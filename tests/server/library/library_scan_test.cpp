// The server's libraries in the refresh: a real clip probed by a real FFprobe, the index
// file written, the watched folders rescanned once they are quiet, the private folders
// kept in their own library.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <boost/json.hpp>

#include "media/charset.h"
#include "server/server.h"
#include "server/settings/settings_testing.h"
#include "support/files.h"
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
    auto made = Server::create(data.path(), "CP1255", 0, web::Files::embedded(), cfg, std::move(parts));
    EXPECT_TRUE(made.has_value());
    if (!made) return nullptr;
    EXPECT_TRUE((*made)->refresher().toolsReady().raised()) << "ffmpeg and ffprobe are on PATH";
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
  s->refresher().refreshNow();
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
  s->refresher().refreshNow();
  EXPECT_EQ(s->library().Size(), 1u);
  ASSERT_EQ(s->privateLibrary().Size(), 1u);
  EXPECT_TRUE(fs::exists(data / "private.v1.json"));
  for (const auto& item : s->library().List()) EXPECT_EQ(item->Path.find(secret), std::string::npos);
}

TEST_F(ServerLibrary, ANewFileInAWatchedFolderIsScannedOnceTheFolderIsQuiet) {
  auto s = start();
  ASSERT_TRUE(s);
  s->refresher().refreshNow();
  ASSERT_EQ(s->library().Size(), 1u);
  s->refresher().watchConfiguredFolders();
  std::this_thread::sleep_for(300ms);  // the watcher is set up
  ASSERT_TRUE(testing::makeClip(root / "made.mp4"));
  fs::rename(root / "made.mp4", media + "/Heat (1995).mp4");
  // A long bound that only catches a hang: on a busy machine the probe of the new file
  // may take long after the quiet wait.
  const auto took = waitItems(*s, 2, 180s);
  ASSERT_TRUE(took) << "the new file was never scanned";
  // The refresh waits for 8 s of quiet after the last change (never sooner).
  EXPECT_GE(*took, 7s);
}

TEST_F(ServerLibrary, ASettingsChangeHandsTheLibrariesTheirNewFolders) {
  ASSERT_TRUE(testing::makeClip(secret + "/Diary.mp4"));
  Server::Parts parts;
  settingstest::StillRuns still;
  parts.settings.runs = &still;
  auto s = start(std::move(parts));
  ASSERT_TRUE(s);
  s->refresher().refreshNow();
  ASSERT_EQ(s->library().Size(), 1u);
  ASSERT_EQ(s->privateLibrary().Size(), 1u);
  // No private folders any more: the main library no longer skips the folder, the
  // private library lets its item go at once.
  http::Request r = testing::makeRequest({.method = "POST",
                                          .target = "/api/config",
                                          .headers = {{"Content-Type", "application/json"}},
                                          .body = R"({"privateDirs":[]})"});
  testing::Recorder rec;
  s->settings().handleSetConfig(r, rec);
  ASSERT_EQ(rec.status(), 204) << rec.body();
  EXPECT_EQ(s->privateLibrary().Size(), 0u);
  s->library().Scan();
  EXPECT_EQ(s->library().Size(), 2u);
}

// Scans that index new files and name the unchanged ones again while
// answers are built from the index and the records kept from the answer before: every
// answer is whole, and the last one holds every item.
TEST_F(ServerLibrary, AnswersStayWholeWhileScansRun) {
  for (int k = 0; k < 6; ++k) fs::copy_file(media + "/Arrival (2016).mp4", media + "/Film " + std::to_string(k) + " (2001).mp4");
  auto s = start();
  ASSERT_TRUE(s);
  s->library().Scan();
  ASSERT_EQ(s->library().Size(), 7u);
  auto h = s->handler();
  auto poll = [&] {
    http::Request r = testing::makeRequest({.target = "/api/library"});
    testing::Recorder rec;
    h(r, rec);
    return rec;
  };
  std::atomic<bool> over{false};
  std::atomic<int> polls{0}, broken{0};
  std::thread poller([&] {
    while (!over.load()) {
      const auto rec = poll();
      boost::system::error_code ec;
      const boost::json::value v = boost::json::parse(rec.body(), ec);
      if (ec || !v.is_object() || !v.as_object().contains("items")) ++broken;
      ++polls;
    }
  });
  for (int pass = 0; pass < 4; ++pass) {
    fs::copy_file(media + "/Arrival (2016).mp4", media + "/Later " + std::to_string(pass) + " (2002).mp4");
    s->library().Scan();
    s->library().Scan();  // nothing changed: every file checked again and kept
  }
  over = true;
  poller.join();
  EXPECT_GT(polls.load(), 0);
  EXPECT_EQ(broken.load(), 0);
  const auto last = poll();
  const boost::json::value v = boost::json::parse(last.body());
  EXPECT_EQ(v.at("items").as_array().size(), 11u);
  EXPECT_EQ(s->library().Size(), 11u);
}

// Rescans that replace a record, add one that sorts before the rest and drop one, each
// polled between: the answer built from what the answers before kept (the library's
// view, the records, the metadata) is byte for byte what a fresh server builds.
TEST_F(ServerLibrary, AfterARescanTheAnswerIsTheOneAFreshServerBuilds) {
  ASSERT_TRUE(testing::makeClip(media + "/Heat (1995).mp4"));
  ASSERT_TRUE(testing::makeClip(media + "/Zodiac (2007).mp4"));
  const struct {
    const char* what;
    std::function<bool()> apply;
  } changes[] = {
      {"a changed file",
       [&] {
         return testing::makeClip(root / "made.mp4", "-s 32x24") &&
                (fs::rename(root / "made.mp4", media + "/Heat (1995).mp4"), true);
       }},
      {"a new file before the others", [&] { return testing::makeClip(media + "/Alien (1979).mp4"); }},
      {"a file gone", [&] { return fs::remove(media + "/Zodiac (2007).mp4"); }},
  };
  auto answerOf = [](Server& s) {
    auto h = s.handler();
    http::Request r = testing::makeRequest({.target = "/api/library"});
    testing::Recorder rec;
    h(r, rec);
    EXPECT_EQ(rec.status(), 200);
    return std::string(rec.body());
  };
  auto s = start();
  ASSERT_TRUE(s);
  s->library().Scan();
  ASSERT_EQ(s->library().Size(), 3u);
  std::string last = answerOf(*s);
  for (const auto& c : changes) {
    ASSERT_TRUE(c.apply()) << c.what;
    s->library().Scan();
    const std::string kept = answerOf(*s);
    EXPECT_NE(kept, last) << c.what;
    last = kept;

    testing::TempDir freshData;
    Config cfg;
    cfg.MediaDirs = std::vector<std::string>{media};
    cfg.PrivateDirs = {secret};
    auto fresh = Server::create(freshData.path(), "CP1255", 0, web::Files::embedded(), cfg, {});
    ASSERT_TRUE(fresh.has_value()) << c.what;
    (*fresh)->library().Scan();
    EXPECT_EQ(answerOf(**fresh), kept) << c.what;
  }
}

// The Hebrew letters of U+05D0..U+05EA are the bytes E0..FA in code page 1255.
std::string toCP1255(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) out.push_back(c >= 0x5D0 && c <= 0x5EA ? static_cast<char>(0xE0 + (c - 0x5D0)) : static_cast<char>(c));
  return out;
}

TEST_F(ServerLibrary, ASidecarInCodePage1255IsFoundAsHebrewAndReadsAsUTF8) {
  const std::u32string line = U"\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd \u05de\u05d4 \u05e9\u05dc\u05d5\u05de\u05da";
  std::u32string text = U"1\n00:00:00,000 --> 00:00:01,000\n";
  for (int i = 0; i < 4; ++i) text += line + U"\n";
  const std::string bytes = toCP1255(text);
  std::ofstream(media + "/Arrival (2016).srt", std::ios::binary) << bytes;
  auto s = start();
  ASSERT_TRUE(s);
  s->refresher().refreshNow();
  ASSERT_EQ(s->library().Size(), 1u);
  const auto item = s->library().List()[0];
  ASSERT_EQ(item->Subs.size(), 1u);
  const media::Stream& sub = item->Subs[0];
  EXPECT_TRUE(sub.External);
  EXPECT_EQ(sub.Lang, "he");  // untagged, found Hebrew by its bytes
  EXPECT_EQ(sub.Codec, "srt");

  // What the subtitle delivery does with it: the server's code page, then UTF-8.
  const auto content = testing::readFile(sub.Path);
  ASSERT_TRUE(content);
  const std::string page = media::SubtitleCharset(sub.Lang, *content, s->subCP());
  EXPECT_EQ(page, "CP1255");
  auto utf8 = media::toUTF8(*content, page);
  ASSERT_TRUE(utf8) << utf8.error().message();
  EXPECT_NE(utf8->find("\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d"), std::string::npos);  // the first word, in UTF-8
  EXPECT_EQ(media::SubtitleCharset(sub.Lang, *utf8, s->subCP()), "");
}

TEST_F(ServerLibrary, BrokenFilesAreLoggedAndLeaveTheRestIndexed) {
  std::ofstream(media + "/Empty.mkv").flush();                       // zero bytes
  std::ofstream(media + "/Notes.mp4") << "these are my notes, not a video\n";  // not a video at all
  const auto clip = testing::readFile(media + "/Arrival (2016).mp4");
  ASSERT_TRUE(clip);
  std::ofstream(media + "/Cut Short.mp4", std::ios::binary) << clip->substr(0, clip->size() / 3);
  std::ofstream(media + "/Broken \xff\xfe Name (2001).mkv", std::ios::binary) << "\x1a\x45\xdf\xa3";  // a Matroska start only
  testing::LogCapture log;
  auto s = start();
  ASSERT_TRUE(s);
  s->refresher().refreshNow();
  // The good clip is in; every broken one is logged by its path and kept out, except a
  // truncated file whose header FFprobe can still read, which may count as a video.
  ASSERT_NE(s->library().Get(media::idFor(media + "/Arrival (2016).mp4")), nullptr);
  EXPECT_EQ(s->library().Get(media::idFor(media + "/Empty.mkv")), nullptr);
  EXPECT_EQ(s->library().Get(media::idFor(media + "/Notes.mp4")), nullptr);
  int probeLines = 0;
  for (const auto& l : log.lines()) probeLines += l.starts_with("ffprobe " + media + "/");
  EXPECT_GE(probeLines, 3);
  // A second pass loses nothing it had.
  const std::size_t had = s->library().Size();
  s->refresher().refreshNow();
  EXPECT_EQ(s->library().Size(), had);
}

}  // namespace
}  // namespace vimbrel::server
