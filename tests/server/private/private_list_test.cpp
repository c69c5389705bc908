// The linked phone's list of private videos: only for a linked phone, filed by folder
// parts, ordered by name in lower case, and at most one rescan of the private library in
// the phones' 20 s pause.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "server/private/private_list.h"
#include "server/private/private_support.h"
#include "server/private/private_traces.h"
#include "support/http_testing.h"

namespace vimbrel::server {
namespace {

namespace fs = std::filesystem;

// Checks how a private video's folder is named, then the list a linked phone gets. The first test
// calls folderParts alone; the others send a request to handlePrivate over real files in the
// fixture's private folder. The private library starts empty and is filled by the rescan that the
// first list makes, so files are written before that call. Later lists show the library as it
// stood until the fixture's clock has moved past the pause.
TEST(PrivateFolderParts, AreThePrivateFoldersNameAndThePathBelowIt) {
  // The second folder ends in a slash on purpose: its name must still come out as "Other", and
  // files below it must still count as inside.
  const std::vector<std::string> dirs = {"/m/Private", "/m/Other/"};
  struct Case {
    const char* file;
    std::vector<std::string> parts;
  } cases[] = {
      {"/m/Private/a.mkv", {"Private"}},
      {"/m/Private/Trips/2024/a.mkv", {"Private", "Trips", "2024"}},
      {"/m/Other/b.mkv", {"Other"}},
      {"/m/Other/x/b.mkv", {"Other", "x"}},
      // A folder whose name only begins like a private folder's lies outside it.
      {"/m/PrivateX/c.mkv", {"PrivateX"}},
      {"/elsewhere/Box/d.mkv", {"Box"}},
  };
  for (const Case& c : cases) EXPECT_EQ(folderParts(c.file, dirs), c.parts) << c.file;
}

class PrivateListAnswer : public ::testing::Test {
 protected:
  // The fixture makes its PrivateTraces on the first call and keeps it, so repeated lists in one
  // test share the same library and pause.
  testing::Recorder list() {
    testing::Recorder w;
    http::Request r = testing::makeRequest({.target = "/api/private"});
    f.traces().handlePrivate(r, w);
    return w;
  }
  TracesFixture f;
};

TEST_F(PrivateListAnswer, IsRefusedToARequestThatIsNoLinkedPhone) {
  f.phones.linked = false;
  auto w = list();
  EXPECT_EQ(w.status(), 403);
  EXPECT_EQ(w.body(), "link this phone first\n");
}

TEST_F(PrivateListAnswer, FilesEachVideoUnderItsFolderInLowerCaseOrder) {
  // The names tell the two orders apart: by bytes "Zed" comes before "beta", in lower case after
  // it. The folders "abroad" and "Trips" do the same.
  const std::string zed = f.file(f.privateDir + "/Zed.mkv");
  const std::string beta = f.file(f.privateDir + "/beta.mkv");
  const std::string sea = f.file(f.privateDir + "/abroad/Sea.mkv");
  const std::string lake = f.file(f.privateDir + "/Trips/Lake.mkv");
  const std::string gone = f.file(f.privateDir + "/Trips/Gone.mkv");
  media::libtest::setModTime(zed, 1'700'000'000);
  media::libtest::setModTime(beta, 1'700'000'100);
  media::libtest::setModTime(sea, 1'700'000'200);
  media::libtest::setModTime(lake, 1'700'000'300);
  f.positions.pos[media::idFor(beta)] = 42.5;

  // This has to come before the removal, so that Gone.mkv is in the library. The clock then stands
  // still, so the second list does not rescan and drop it.
  ASSERT_EQ(list().status(), 200);  // the first list rescans
  // A file that cannot be examined any more is listed with modified 0 until the next rescan.
  fs::remove(gone);
  auto w = list();
  ASSERT_EQ(w.status(), 200) << w.body();
  EXPECT_EQ(w.sentHeader("Cache-Control"), "no-store");
  EXPECT_EQ(w.sentHeader("Content-Type"), "application/json");
  // The size is the 16 bytes the fixture writes.
  auto video = [](const std::string& path, std::int64_t modified, const std::string& pos) {
    const std::string name = fs::path(path).stem().string();
    return R"({"id":")" + media::idFor(path) + R"(","name":")" + name + R"(","duration":60,"size":16,"modified":)" +
           std::to_string(modified) + R"(,"position":)" + pos + "}";
  };
  EXPECT_EQ(w.body(), R"({"folders":[)"
                      R"({"name":"Private","path":["Private"],"videos":[)" +
                          video(beta, 1'700'000'100, "42.5") + "," + video(zed, 1'700'000'000, "0") +
                          R"(]},{"name":"Private / abroad","path":["Private","abroad"],"videos":[)" +
                          video(sea, 1'700'000'200, "0") +
                          R"(]},{"name":"Private / Trips","path":["Private","Trips"],"videos":[)" +
                          video(gone, 0, "0") + "," + video(lake, 1'700'000'300, "0") + "]}]}\n");
}

TEST_F(PrivateListAnswer, TwoListsWithinTwentySecondsRescanOnce) {
  f.file(f.privateDir + "/One.mkv");
  ASSERT_EQ(list().status(), 200);
  EXPECT_EQ(f.priv.Size(), 1u);
  f.file(f.privateDir + "/Two.mkv");
  f.clock.advance(std::chrono::seconds(20));
  ASSERT_EQ(list().status(), 200);
  // Exactly 20 seconds is still inside the pause, so Two.mkv is on disk but not listed; second 21
  // finds it.
  EXPECT_EQ(f.priv.Size(), 1u);
  f.clock.advance(std::chrono::seconds(1));
  ASSERT_EQ(list().status(), 200);
  EXPECT_EQ(f.priv.Size(), 2u);
}

TEST_F(PrivateListAnswer, ARescanFromTheListCleansPrivateCache) {
  // The private folder holds no video at all, so this thumbnail belongs to no item.
  const std::string orphan = "private-cache/thumbs/0123456789abcdef.jpg";
  f.entry(orphan);
  ASSERT_EQ(list().status(), 200);
  EXPECT_FALSE(f.has(orphan));
}

}  // namespace
}  // namespace vimbrel::server
