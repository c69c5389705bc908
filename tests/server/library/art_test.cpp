// The metadata store inside the server: GET /api/art/{name}, the records in the library
// answer, and the refresh's sync step.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>

#include "meta/metadata.h"
#include "proc/proc.h"
#include "server/ages/limit_gate.h"
#include "server/library/refresh_testing.h"
#include "server/server.h"
#include "server/settings/settings_testing.h"
#include "support/fake_service.h"
#include "support/http_testing.h"
#include "support/temp_dir.h"

namespace vimbrel::server {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Sixteen lower-case hex digits and an extension, the form of name that the route accepts.
const std::string kName = "0123456789abcdef.jpg";

// Reads in binary so that picture bytes can be compared exactly. A file that cannot be opened
// gives an empty string, not an error.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

class Art : public ::testing::Test {
 protected:
  // Makes a server on the fixture's data folder and puts two pictures into its store. They are
  // written after create(), and since ofstream makes no folders, this relies on the art folder
  // being there by then. parts is taken by value and moved on, so what it points to must stay
  // alive in the test for as long as the server.
  std::unique_ptr<Server> start(ServerParts parts = {}) {
    auto made = Server::create(data.path(), "CP1255", 0, web::Files::embedded(), Config{}, std::move(parts));
    EXPECT_TRUE(made.has_value());
    if (!made) return nullptr;
    std::ofstream(data / ("art/" + kName), std::ios::binary) << testing::tinyJPEG();
    std::ofstream(data / "art/fedcba9876543210.png", std::ios::binary) << testing::tinyPNG();
    return std::move(*made);
  }
  testing::Recorder get(Server& s, const std::string& target) {
    // Requests run in process against the route table, so no port is opened.
    http::Handler h = s.routes();
    return testing::run(h, {.target = target});
  }
  TempDir data;
};

TEST_F(Art, TheStoresPicturesFullSize) {
  auto s = start();
  auto rec = get(*s, "/api/art/" + kName);
  ASSERT_EQ(rec.status(), 200);
  EXPECT_EQ(rec.body(), testing::tinyJPEG());
  EXPECT_EQ(rec.sentHeader("Cache-Control"), "max-age=604800");
  EXPECT_EQ(rec.sentHeader("Content-Type"), "image/jpeg");
  auto png = get(*s, "/api/art/fedcba9876543210.png?w=300");  // not a width it makes: full size
  ASSERT_EQ(png.status(), 200);
  EXPECT_EQ(png.sentHeader("Content-Type"), "image/png");
  // A copy is named after the width, an underscore and the full name, with .jpg added even when
  // the original is a PNG.
  EXPECT_FALSE(fs::exists(data / "art/small/300_fedcba9876543210.png.jpg"));
}

TEST_F(Art, OnlyTheTwoWidthsAreMadeAnyOtherServesTheFullSize) {
  auto s = start();
  // Only the exact texts 200 and 480 count. Reading the value as a number would let 0480 and 480.0
  // through, a lenient parse would take +200 and 200px, and matching a part of it would take 20 or
  // 4800.
  for (const char* w : {"300", "0480", "480.0", "+200", "200px", "20", "4800", ""}) {
    auto rec = get(*s, "/api/art/" + kName + "?w=" + w);
    ASSERT_EQ(rec.status(), 200) << w;
    EXPECT_EQ(rec.body(), testing::tinyJPEG()) << w;
    EXPECT_EQ(rec.sentHeader("Cache-Control"), "max-age=604800") << w;
  }
  EXPECT_FALSE(fs::exists(data / "art/small")) << "a copy was made for a width that is not one";
}

TEST_F(Art, OtherNamesAreNotFound) {
  auto s = start();
  const char* names[] = {
      "0123456789ABCDEF.jpg",          // upper-case hex
      "0123456789ABCDEF.jpg?w=200",    // also when a copy is asked for
      "0123456789abcde.jpg",           // 15 digits
      "0123456789abcdef.gif",          // another kind
      "aaaaaaaaaaaaaaaa.jpg",          // a name of the store's form that is not there
      "w0123456789abcdef.jpg",         // a wish-list picture: not served here yet
      "01234567-0123456789abcdef.jpg",  // a friend's picture: not served here yet
      "..%2Fmeta.json",
  };
  // The last name decodes to ../meta.json, which would lead out of the art folder to the store's
  // own records.
  for (const char* name : names) {
    auto rec = get(*s, std::string("/api/art/") + name);
    EXPECT_EQ(rec.status(), 404) << name;
    EXPECT_EQ(rec.body(), "404 page not found\n") << name;
  }
}

TEST_F(Art, ThePictureGateRefusesWhatALimitMayNotSee) {
  ServerParts parts;
  std::vector<std::string> asked;
  // The picture gate, noting the names it is asked about.
  class Gate final : public LimitGate {
   public:
    // Holding the list by reference lets the const artShown add to it, and lets the test read it
    // while the server has the gate.
    explicit Gate(std::vector<std::string>& asked) : asked_(asked) {}
    bool artShown(const http::Request&, std::string_view name) const override {
      asked_.emplace_back(name);
      // Refuses kName alone, so the PNG's 200 below shows that the gate judges by name.
      return name != kName;
    }

   private:
    std::vector<std::string>& asked_;
  } gate{asked};
  // Only the address is handed over. gate is declared before s and so is destroyed after it.
  parts.ageGate = &gate;
  auto s = start(std::move(parts));
  EXPECT_EQ(get(*s, "/api/art/" + kName).status(), 404);
  EXPECT_EQ(get(*s, "/api/art/" + kName + "?w=200").status(), 404);
  EXPECT_EQ(get(*s, "/api/art/fedcba9876543210.png").status(), 200);
  // One question for each request, the one with a width included. That one is refused before a
  // copy is made, which is why art/small does not appear.
  EXPECT_EQ(asked.size(), 3u);
  EXPECT_FALSE(fs::exists(data / "art/small"));
}

TEST_F(Art, ReducedCopiesAreMadeOnceAndRemadeWhenOlder) {
  if (!proc::Have("ffmpeg")) GTEST_SKIP() << "needs FFmpeg";
  auto s = start();
  auto rec = get(*s, "/api/art/" + kName + "?w=200");
  ASSERT_EQ(rec.status(), 200);
  // Gives art/small/200_0123456789abcdef.jpg.jpg: the full name keeps its extension and the copy
  // adds its own.
  const std::string small = data / ("art/small/200_" + kName + ".jpg");
  ASSERT_TRUE(fs::exists(small));
  EXPECT_EQ(rec.body(), readFile(small));
  EXPECT_NE(rec.body(), testing::tinyJPEG());
  EXPECT_EQ(rec.sentHeader("Cache-Control"), "max-age=604800");

  // A copy older than the full-size picture is made again; a newer one is kept.
  std::ofstream(small, std::ios::binary) << "stale";
  // The fields are access and modification time in seconds since 1970, so 100 makes the copy far
  // older than the picture that start() wrote.
  struct utimbuf old {100, 100};
  ::utime(small.c_str(), &old);
  rec = get(*s, "/api/art/" + kName + "?w=200");
  EXPECT_NE(readFile(small), "stale");
  std::ofstream(small, std::ios::binary) << "kept";
  rec = get(*s, "/api/art/" + kName + "?w=200");
  // The copy was written after the full picture, so it is served as it stands. Its content is not
  // looked at, or these four bytes would not come back as a picture.
  EXPECT_EQ(rec.body(), "kept");
}

TEST_F(Art, AReductionThatFailsServesTheFullPicture) {
  auto s = start();
  // The name has the store's form, so the request gets as far as the reduction, and it is the
  // content that makes that fail.
  std::ofstream(data / "art/1111111111111111.jpg", std::ios::binary) << "not a picture at all";
  auto rec = get(*s, "/api/art/1111111111111111.jpg?w=480");
  ASSERT_EQ(rec.status(), 200);
  EXPECT_EQ(rec.body(), "not a picture at all");
  EXPECT_FALSE(fs::exists(data / "art/small/480_1111111111111111.jpg.jpg"));
  // Any entry here is a leftover of the failed attempt, such as a half-written copy, and is
  // reported by its path. The iterator throws if the folder does not exist.
  for (const auto& e : fs::directory_iterator(data / "art/small")) ADD_FAILURE() << "left behind: " << e.path();
}

TEST_F(Art, TheStoresRecordsReachTheLibraryAnswer) {
  // Written before start(), so that the store finds the records when the server is made.
  std::ofstream(data / "meta.json")
      << R"({"show:the office":{"title":"The Office","certAt":5,"tmdb":2316,"episodes":{"1-1":{"title":"Pilot","aired":"2005-03-24"}},"v":7,"fetched":1},)"
         R"("movie:gone:0":{"title":"","missing":true,"v":7,"fetched":1}})";
  auto s = start();
  ASSERT_NE(s->metadata(), nullptr);
  http::Handler h = s->routes();
  auto rec = testing::run(h, {.target = "/api/library"});
  ASSERT_EQ(rec.status(), 200);
  auto meta = boost::json::parse(rec.body()).as_object().at("meta").as_object();
  // Only titles of items the caller sees are shown; this library is empty.
  EXPECT_TRUE(meta.empty());
  auto titles = s->metadata()->records().titles();
  // The file holds two records, but the one marked missing, with its empty title, is not among the
  // titles.
  EXPECT_EQ(titles.size(), 1u);
  // certAt, tmdb and the episode's title were in the file and are absent from the encoded record,
  // while the episode keeps its air date.
  EXPECT_EQ(*json::encode(titles.at("show:the office")),
            R"({"title":"The Office","episodes":{"1-1":{"aired":"2005-03-24"}},"v":7,"fetched":1})");
}

TEST_F(Art, TheRefreshSyncsWithTheKeyInForce) {
  ServerParts parts;
  std::vector<std::string> keys;
  // The steps other than the sync do nothing here.
  refreshtest::NoScans noScans;
  // Passed by address, so noScans has to outlive the server; it is declared first and so is
  // destroyed last.
  parts.refresh.scans = &noScans;
  auto made = Server::create(data.path(), "CP1255", 0, web::Files::embedded(), Config{.TMDBKey = "own"}, std::move(parts));
  ASSERT_TRUE(made);
  Server& s = **made;
  s.refresher().toolsReady().raise();
  s.refresher().refreshNow();
  // The sync ran to its end (nothing to fetch in an empty library) and wrote nothing.
  EXPECT_FALSE(s.metadata()->jobs().progress().syncing);
  EXPECT_FALSE(fs::exists(data / "meta.json"));
  // The owner's key wins over the built-in one. The choice is called directly here, since with an
  // empty library there is no fetch in which the key could be seen.
  EXPECT_EQ(filmDatabaseKey(s.settings().config(), settingstest::FixedKeys("built-in")), "own");
}

}  // namespace
}  // namespace vimbrel::server
