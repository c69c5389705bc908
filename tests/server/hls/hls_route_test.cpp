// GET /api/media/{id}/hls/{rest...} through the whole server over a real listener: the
// route is bound behind the item wrapper, its answers are never kept by caches, addresses
// built to reach other files reach none, and the server's end stops every run.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/server.h"
#include "media/library.h"
#include "server/hls/hls.h"
#include "server/hls/hls_testing.h"
#include "server/server.h"
#include "stream/slots.h"
#include "support/client.h"
#include "support/clips.h"
#include "support/library_index.h"
#include "web/files.h"

namespace vimbrel::server {
namespace {

namespace fs = std::filesystem;
using hls_testing::eventually;
using testing::groupsNaming;

// The tests search answer bodies for this text, so a file served by mistake shows itself whatever
// the status says.
constexpr std::string_view kMarker = "MARKER-NEXT-TO-THE-HLS-FOLDER";

// A whole server over temporary folders, with one six-second clip in its index, asked through a
// real loopback connection. Each test gets its own server and therefore starts with no runs.
class HlsRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::haveFFmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    fs::create_directories(media);
    auto made = hls_testing::makeClip(media, "clip", 6);
    ASSERT_TRUE(made);
    clip = *made;
    // Replaces the ID makeClip took from the name: get() builds its addresses from this one, so it
    // must equal the ID in the index written below.
    clip.ID = media::idFor(clip.Path);
    clip.Folder = "media";
    clip.Size = static_cast<std::int64_t>(fs::file_size(clip.Path));
    ASSERT_TRUE(testing::writeLibraryIndex(data / "library.v2.json", {clip}));
    Config cfg;
    cfg.MediaDirs = std::vector<std::string>{media};
    auto s = Server::create(data.path(), "CP1255", 0, web::Files::embedded(), cfg,
                            ServerParts{.ffmpegTests = &noHardware});
    ASSERT_TRUE(s.has_value()) << s.error().message();
    server = std::move(*s);
    // Beside the runs' folders, and in the data folder above them.
    ASSERT_TRUE(testing::writeFile(data / "marker.txt", kMarker));
    fs::create_directories(data / "hls");
    ASSERT_TRUE(testing::writeFile(data / "hls/marker.txt", kMarker));
    // Port 0 lets the system choose a free port, so tests can run side by side; get() asks the
    // listener for the real address.
    auto l = http::Listener::bind("127.0.0.1:0");
    ASSERT_TRUE(l);
    auto h = http::HttpServer::start(std::move(*l), server->handler());
    ASSERT_TRUE(h);
    http = std::move(*h);
  }
  void TearDown() override {
    // The listener stops first because its handler belongs to the server destroyed after it. Both
    // pointers may be null here, after a skipped SetUp or a test that ended them itself.
    if (http) http->stop();
    http.reset();
    server.reset();
    EXPECT_TRUE(groupsNaming(data.path()).empty());
  }

  std::optional<testing::Answer> get(const std::string& rest) {
    return testing::request(http->address(), "GET", "/api/media/" + clip.ID + "/hls/" + rest,
                            "Host: 127.0.0.1:8686\r\n");
  }
  // The runs' folders.
  std::vector<std::string> runFolders() {
    // Counts directories only, so the marker file that SetUp puts in the same folder is never
    // taken for a run.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(data / "hls")) {
      if (e.is_directory()) out.push_back(e.path().string());
    }
    return out;
  }

  testing::TempDir data;
  testing::TempDir root;
  // Built from root, so root must stay declared above it.
  std::string media = root / "media";
  media::Info clip;
  // The server is given a pointer to this, so it stays declared before the server and is destroyed
  // after it.
  hls_testing::NoHardware noHardware;
  std::unique_ptr<Server> server;
  std::unique_ptr<http::HttpServer> http;
};

TEST_F(HlsRoute, PlaylistsAndSegmentsAreServedAndNeverCached) {
  auto master = get("master.m3u8?a=0&sid=abc");
  ASSERT_TRUE(master);
  EXPECT_EQ(master->status, 200);
  EXPECT_EQ(master->headers.get("Content-Type"), "application/vnd.apple.mpegurl");
  EXPECT_EQ(master->headers.get("Cache-Control"), "no-store");
  // The entry carries the query on, so the requests that follow name the same audio track and
  // session.
  EXPECT_NE(master->body.find("\n1080/index.m3u8?a=0&sid=abc\n"), std::string::npos) << master->body;

  auto index = get("1080/index.m3u8?a=0&sid=abc");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);
  // Six seconds in two-second segments are 0, 1 and 2, so 2.ts is the last entry before the end
  // mark.
  EXPECT_NE(index->body.find("\n2.ts?a=0&sid=abc\n#EXT-X-ENDLIST\n"), std::string::npos) << index->body;

  auto segment = get("1080/0.ts?a=0&sid=abc");
  ASSERT_TRUE(segment);
  EXPECT_EQ(segment->status, 200) << segment->body;
  EXPECT_EQ(segment->headers.get("Content-Type"), "video/mp2t");
  EXPECT_EQ(segment->headers.get("Cache-Control"), "no-store");
  EXPECT_FALSE(segment->body.empty());
  EXPECT_EQ(segment->body[0], 0x47) << "an MPEG-TS packet begins with its sync byte";
}

TEST_F(HlsRoute, AddressesBuiltToReachOtherFilesReachNone) {
  // One run, so that its folder is there to climb out of.
  auto segment = get("1080/0.ts?a=0&sid=abc");
  ASSERT_TRUE(segment);
  ASSERT_EQ(segment->status, 200);
  // Lets one address below climb out and come back by the run's real name to 0.ts. A segment holds
  // no marker, so only the status check can catch that one.
  const std::string runName = fs::path(runFolders().at(0)).filename().string();
  // Plain and escaped dots, slashes and backslashes, absolute paths, and climbs placed in sid
  // instead of the path. The substr(1) drops the leading slash that %2F already supplies.
  const std::vector<std::string> tries = {
      "1080/../marker.txt?a=0&sid=abc",
      "1080/..%2Fmarker.txt?a=0&sid=abc",
      "1080/%2e%2e/%2e%2e/marker.txt?a=0&sid=abc",
      "1080/%2E%2E%2F%2E%2E%2Fmarker.txt?a=0&sid=abc",
      "1080%2F..%2F..%2Fmarker.txt?a=0&sid=abc",
      "1080/..%2F..%2F" + runName + "%2F0.ts?a=0&sid=abc",
      "1080/" + (data / "marker.txt") + "?a=0&sid=abc",
      "1080//" + (data / "marker.txt") + "?a=0&sid=abc",
      "1080/%2F" + data.path().substr(1) + "%2Fmarker.txt?a=0&sid=abc",
      "1080/0.ts?a=0&sid=..%2F..",
      "1080/0.ts?a=0&sid=%2E%2E",
      "1080/0.ts?a=0&sid=%5C..%5C",
      "..%2F..%2Fmarker.txt?a=0&sid=abc",
  };
  for (const std::string& t : tries) {
    auto a = get(t);
    ASSERT_TRUE(a) << t;
    // Both checks are needed: an error status could still carry the file's text in its body.
    EXPECT_NE(a->status, 200) << t;
    EXPECT_EQ(a->body.find(kMarker), std::string::npos) << t;
  }
  // The odd sid values must not have started runs either; only the first request's run is there.
  EXPECT_EQ(server->hls().runCount(), 1u);
  EXPECT_EQ(runFolders().size(), 1u);
  EXPECT_TRUE(eventually([&] { return server->ffmpegSlots().inUse() <= 1; }));
}

TEST_F(HlsRoute, TheServersEndStopsEveryRun) {
  // The session is part of a run's key, so the same segment asked under two sids makes two runs.
  auto a = get("1080/0.ts?a=0&sid=one");
  auto b = get("1080/0.ts?a=0&sid=two");
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->status, 200);
  ASSERT_EQ(b->status, 200);
  EXPECT_EQ(server->hls().runCount(), 2u);
  // Done here in TearDown's order, so that the folders can be examined while the data folder still
  // exists.
  http->stop();
  http.reset();
  server.reset();
  EXPECT_TRUE(groupsNaming(data.path()).empty());
  EXPECT_TRUE(runFolders().empty());
}

}  // namespace
}  // namespace vimbrel::server
