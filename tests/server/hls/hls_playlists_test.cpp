// The HLS playlists: the rungs a caller is offered, the master and rung playlists'
// bodies, and the answers to addresses and parameters that name nothing. None of these
// needs a real file: the items only claim their picture and duration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/hls/playlists.h"
#include "server/hls/hls_testing.h"

namespace vimbrel::server {
namespace {

using hls_testing::claimed;

class HlsPlaylists : public hls_testing::HlsTable {
 protected:
  void SetUp() override { make(); }
};

// The label is the rung's name in the address and can differ from the height: a 720-line source
// has a rung of 1280x720 under 1080/. The rate is given in kbit/s and written in bit/s, so 8300
// becomes 8300000.
std::string entry(int kbps, int w, int h, int label, const std::string& query) {
  return "#EXT-X-STREAM-INF:BANDWIDTH=" + std::to_string(kbps * 1000) + ",RESOLUTION=" + std::to_string(w) + "x" +
         std::to_string(h) + ",CODECS=\"avc1.640028,mp4a.40.2\"\n" + std::to_string(label) + "/index.m3u8?" + query +
         "\n";
}
const std::string kMasterHead = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-INDEPENDENT-SEGMENTS\n";

// The first rung keeps the name 1080 and its rate even for smaller sources, but carries the
// source's own size. Lower rungs appear only when they are smaller than the source, so 720 lines
// give no 720 rung. The caller's query is repeated unchanged in each address.
TEST_F(HlsPlaylists, TheMasterListsTheRungsThatFitTheSourceAndTheCaller) {
  const std::string q = "a=1&sid=abc&token=T0k3n";
  struct Case {
    const char* what;
    media::Info item;
    int kbps;  // a guest's limit, 0 for a paired device
    std::string body;
  } cases[] = {
      {"1080 lines", claimed(1920, 1080, 60), 0,
       kMasterHead + entry(8300, 1920, 1080, 1080, q) + entry(4300, 1280, 720, 720, q) +
           entry(1700, 852, 480, 480, q) + entry(1000, 640, 360, 360, q)},
      {"720 lines", claimed(1280, 720, 60), 0,
       kMasterHead + entry(8300, 1280, 720, 1080, q) + entry(1700, 852, 480, 480, q) +
           entry(1000, 640, 360, 360, q)},
      // Wider than 16:9 by a hair: the 480 rung is held to the width and comes out smaller.
      {"480 lines", claimed(854, 480, 60), 0,
       kMasterHead + entry(8300, 854, 480, 1080, q) + entry(1700, 850, 478, 480, q) +
           entry(1000, 636, 358, 360, q)},
      {"a guest held to 3000 kbit/s", claimed(1920, 1080, 60), 3000,
       kMasterHead + entry(1700, 852, 480, 480, q) + entry(1000, 640, 360, 360, q)},
      {"a guest held to 500 kbit/s", claimed(1920, 1080, 60), 500, kMasterHead + entry(1000, 640, 360, 360, q)},
  };
  for (const Case& c : cases) {
    Ask ask{.rest = "master.m3u8", .query = q};
    // A limit of 3000 leaves 2250 for the picture's rung, so 1700 fits and 4300 does not. A limit
    // of 500 fits none, and the lowest rung is offered all the same.
    if (c.kbps > 0) ask.guest = devices::PairedDevice{.guest = true, .kbps = c.kbps, .id = "g1234567"};
    const hls_testing::Got got = get(c.item, ask);
    EXPECT_EQ(got.status, 200) << c.what;
    EXPECT_EQ(got.type, "application/vnd.apple.mpegurl") << c.what;
    EXPECT_EQ(got.cache, "no-store") << c.what;
    EXPECT_EQ(got.body, c.body) << c.what;
  }
}

TEST_F(HlsPlaylists, AGuestAsksOnlyForTheRungsItIsOffered) {
  const media::Info item = claimed(1920, 1080, 60);
  const devices::PairedDevice guest{.guest = true, .kbps = 3000, .id = "g1234567"};
  // The limit holds for segments as well as playlists: a guest who types the address of a rung
  // missing from its master gets 404 for both.
  for (const auto& [rest, status] : std::vector<std::pair<std::string, int>>{
           {"1080/index.m3u8", 404}, {"720/index.m3u8", 404}, {"1080/0.ts", 404}, {"480/index.m3u8", 200}}) {
    const hls_testing::Got got = get(item, Ask{.rest = rest, .guest = guest});
    EXPECT_EQ(got.status, status) << rest;
    EXPECT_EQ(got.cache, "no-store") << rest;
    if (status == 404) {
      EXPECT_EQ(got.body, "404 page not found\n") << rest;
    }
  }
  // The same item and address without a guest, which shows that the 404 above came from the limit
  // and not from the source.
  EXPECT_EQ(get(item, Ask{.rest = "1080/index.m3u8"}).status, 200) << "a paired device has every rung";
}

TEST_F(HlsPlaylists, ARungsPlaylistNamesEverySegmentWithTheLastOneShort) {
  const std::string head =
      "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n";
  const std::string q = "a=0&sid=s1";

  // 3601 seconds make 1800 full segments of two seconds and one of a single second. They are
  // numbered from 0, so the last is 1800 and there are 1801 in all.
  const hls_testing::Got hour = get(claimed(1920, 1080, 3601), Ask{.rest = "720/index.m3u8", .query = q});
  EXPECT_EQ(hour.status, 200);
  EXPECT_EQ(hour.type, "application/vnd.apple.mpegurl");
  ASSERT_TRUE(hour.body.starts_with(head + "#EXTINF:2.000,\n0.ts?" + q + "\n#EXTINF:2.000,\n1.ts?" + q + "\n"));
  EXPECT_TRUE(hour.body.ends_with("#EXTINF:2.000,\n1799.ts?" + q + "\n#EXTINF:1.000,\n1800.ts?" + q +
                                  "\n#EXT-X-ENDLIST\n"))
      << hour.body.substr(hour.body.size() - 200);
  std::size_t entries = 0;
  // Stepping one past each match keeps find from returning the same entry forever.
  for (std::size_t at = 0; (at = hour.body.find("#EXTINF:", at)) != std::string::npos; ++at) ++entries;
  EXPECT_EQ(entries, 1801u);

  // Even 0.05 seconds give one segment, and its length is written as 0.100 rather than the true
  // duration.
  const hls_testing::Got blink = get(claimed(1920, 1080, 0.05), Ask{.rest = "1080/index.m3u8", .query = q});
  EXPECT_EQ(blink.body, head + "#EXTINF:0.100,\n0.ts?" + q + "\n#EXT-X-ENDLIST\n");
}

// Bad parameters give 400 and unknown names 404. With 30 segments the last is 29.ts, so 30.ts is
// the first one refused. A sid may have 40 characters but not 41, and an escaped backslash, %5C,
// is refused like a plain slash. The very long numbers do not fit an integer and must be refused,
// not wrapped round to a valid one.
TEST_F(HlsPlaylists, ParametersAndNamesThatNameNothingAreRefused) {
  const media::Info item = claimed(1920, 1080, 60);  // 30 segments
  struct Case {
    std::string rest;
    std::string query;
    int status;
  } cases[] = {
      {"master.m3u8", "a=-1&sid=s1", 400},
      {"1080/0.ts", "a=-1&sid=s1", 400},
      {"master.m3u8", "a=x&sid=s1", 400},
      {"master.m3u8", "a=99999999999&sid=s1", 400},
      {"master.m3u8", "a=0&sid=a.b", 400},
      {"master.m3u8", "a=0&sid=a/b", 400},
      {"1080/0.ts", "a=0&sid=a%5Cb", 400},
      {"master.m3u8", "a=0&sid=" + std::string(41, 's'), 400},
      {"master.m3u8", "a=0&sid=" + std::string(40, 's'), 200},
      {"999/index.m3u8", "a=0&sid=s1", 404},
      {"abc/index.m3u8", "a=0&sid=s1", 404},
      {"-1/index.m3u8", "a=0&sid=s1", 404},
      {"1080/-1.ts", "a=0&sid=s1", 404},
      {"1080/30.ts", "a=0&sid=s1", 404},
      {"1080/99999999999999999999.ts", "a=0&sid=s1", 404},
      {"1080/1a.ts", "a=0&sid=s1", 404},
      {"1080/.ts", "a=0&sid=s1", 404},
      {"1080/01x.ts", "a=0&sid=s1", 404},
      {"1080/0.ts/x", "a=0&sid=s1", 404},
      {"1080/../../marker.txt", "a=0&sid=s1", 404},
      {"1080//etc/passwd", "a=0&sid=s1", 404},
      {"/etc/passwd", "a=0&sid=s1", 404},
      {"index.m3u8", "a=0&sid=s1", 404},
      {"", "a=0&sid=s1", 404},
  };
  for (const Case& c : cases) {
    const hls_testing::Got got = get(item, Ask{.rest = c.rest, .query = c.query});
    EXPECT_EQ(got.status, c.status) << c.rest << "?" << c.query;
    EXPECT_EQ(got.cache, "no-store") << c.rest << "?" << c.query;
    if (c.status == 400) {
      EXPECT_EQ(got.body, "bad parameters\n") << c.rest << "?" << c.query;
    }
  }
  // The table and its folder are shared by all cases, so this covers the whole list: no refused
  // address, nor the one accepted master, started a run or made a folder.
  EXPECT_EQ(table->runCount(), 0u);
  EXPECT_EQ(launched, 0);
  EXPECT_TRUE(folders().empty());
}

TEST(HlsRungs, AGuestLimitKeepsTheRungsAtMostThreeQuartersOfIt) {
  const media::Info item = claimed(1920, 1080, 60);
  // The limits come in pairs around each step. Three quarters of 11067 is 8300.25, enough for the
  // 8300 rung, while 11066 gives 8299.5 and loses it. In the same way 5734 and 5733 lie around
  // 4300, and 2267 and 2266 around 1700. 0 means no limit, and 1 still leaves the lowest rung.
  struct Case {
    int kbps;
    std::vector<int> labels;
  } cases[] = {{0, {1080, 720, 480, 360}}, {11067, {1080, 720, 480, 360}}, {11066, {720, 480, 360}},
               {5734, {720, 480, 360}},    {5733, {480, 360}},              {2267, {480, 360}},
               {2266, {360}},              {1, {360}}};
  for (const Case& c : cases) {
    std::vector<int> labels;
    for (const stream::Variant& v : hls::rungsFor(item, c.kbps)) labels.push_back(v.height);
    EXPECT_EQ(labels, c.labels) << c.kbps;
  }
}

}  // namespace
}  // namespace vimbrel::server
