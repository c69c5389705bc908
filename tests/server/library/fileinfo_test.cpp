// The two item answers through the route table: the file facts of the information panel
// (exact bytes, refused to guests and for private items) and the item record, which a
// private item gets with its private position and without a profile. And the folder
// names the panel shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "media/library.h"
#include "server/library/item_record.h"
#include "server/front/marks.h"
#include "server/seams/downloaded_subtitles.h"
#include "server/seams/private_pass.h"
#include "server/server.h"
#include "support/http_testing.h"
#include "support/temp_dir.h"

namespace vimbrel::server {
namespace {

namespace fs = std::filesystem;

TEST(ShownFolder, Table) {
  // The file name is dropped and at most the last two folders are shown, so Videos, Films and Heat
  // (1995) give Films and Heat (1995). Before that the home folder is taken off; elsewhere a
  // "home" or "USERS" goes together with the account name after it, so /srv/USERS/bob/Films leaves
  // srv and Films. Backslashes separate names too, and a drive-like part such as x: is dropped.
  struct Case {
    const char* path;
    // May end in a slash. An empty home or a bare "/" takes nothing off the path, as the last row
    // shows by keeping root.
    const char* home;
    std::vector<std::string> shown;
  } cases[] = {
      {"/home/dan/Videos/Films/Heat (1995)/heat.mkv", "/home/dan", {"Films", "Heat (1995)"}},
      {"/home/dan/Videos/heat.mkv", "/home/dan", {"Videos"}},
      {"/home/dan/heat.mkv", "/home/dan", {}},
      {"/home/dan/heat.mkv", "/home/dan/", {}},
      {"/home/other/Films/heat.mkv", "/home/dan", {"Films"}},
      {"/home/danny/heat.mkv", "/home/dan", {}},  // not inside /home/dan: home and its account go
      {"/mnt/media/Films/Heat (1995)/heat.mkv", "/home/dan", {"Films", "Heat (1995)"}},
      {"/mnt/media/Films/Heat (1995)/heat.mkv", "", {"Films", "Heat (1995)"}},
      {"/srv/USERS/bob/Films/heat.mkv", "", {"srv", "Films"}},
      {"/srv/Home/bob/heat.mkv", "", {"Home", "bob"}},  // "home" counts in lower case only
      {"/srv/a/../b/./c/heat.mkv", "", {"b", "c"}},
      {"/srv/x:/Films/heat.mkv", "", {"srv", "Films"}},
      {"/srv/Media\\Films\\Heat (1995)/heat.mkv", "", {"Films", "Heat (1995)"}},
      {"/heat.mkv", "/root", {}},
      {"heat.mkv", "/root", {}},
      {"/root/Films/heat.mkv", "/", {"root", "Films"}},
  };
  for (const Case& c : cases) EXPECT_EQ(shownFolderFrom(c.path, c.home), c.shown) << c.path << " home " << c.home;
}

// Builds one {"path":...,"info":{...}} entry of a saved library file; the caller adds the brackets
// of the array around it.
std::string entryOf(const media::Info& i) {
  json::Writer w;
  w.beginObject();
  w.field("path", i.Path);
  w.field("info", i);
  w.endObject();
  return w.take();
}

// One own and one private item, saved as if already scanned, with everything the server needs to
// show them. The media files themselves are not created: the facts in the answers come from the
// saved records. Tests declare it before the server, which keeps pointers into it.
struct Items {
  testing::TempDir data;
  testing::TempDir root;
  // Built from root, so root has to be declared above; members are initialised in the order of
  // their declaration.
  std::string media = root / "media";
  std::string secret = root / "secret";
  media::Info own, priv;

  // The private store, which has a position saved for `priv` alone.
  class PrivateStore final : public PrivatePositions {
   public:
    explicit PrivateStore(const media::Info& item) : item_(item) {}
    // Any item but the private one gets 0, so 17.25 in an answer can only have come from here and
    // for the right ID.
    double position(std::string_view asked) const override { return asked == item_.ID ? 17.25 : 0.0; }
    void store(std::string_view, double) override {}
    void carry(const media::Moves&) override {}

   private:
    // A reference and not a copy: the store is made before the constructor's body fills in
    // priv.ID, and has to see the value set later.
    const media::Info& item_;
  };
  PrivateStore privateStore{priv};
  // The private folders' pass, which lets every request use the private items.
  class OpenPass final : public PrivatePass {
   public:
    bool privateOK(const http::Request&, std::string_view) const override { return true; }
  };
  OpenPass openPass;

  Items() {
    fs::create_directories(media);
    fs::create_directories(secret);
    // The "part":2 of the answers comes from Part2 in this name, as no field set below holds it.
    own.Path = media + "/Heat (1995)/Heat.1995.Part2.mkv";
    // The ID is computed from the path, so Path must be set first.
    own.ID = media::idFor(own.Path);
    own.Title = "Heat";
    own.Folder = "Heat (1995)";
    own.Year = 1995;
    own.Edition = "Director's Cut";
    own.Container = "mkv";
    own.Duration = 6000.5;
    own.Size = 123456;
    own.ModTime = 1600000000;
    own.Video = media::Stream{.Codec = "hevc", .Width = 3840, .Height = 2160, .BitDepth = 10, .HDR = "hdr10"};
    // The whole tag of a subtitle file lying beside the video. The answers take it apart into lang
    // "en", title "SDH" and forced true.
    own.Subs = {media::Stream{.Codec = "srt", .Lang = "EN.Forced.SDH", .Text = true, .External = true}};
    priv.Path = secret + "/Diary/clip.mp4";
    priv.ID = media::idFor(priv.Path);
    priv.Title = "clip";
    priv.Folder = "Diary";
    priv.Home = true;
    priv.Container = "mp4";
    priv.Duration = 30;
    priv.Size = 10;
    priv.ModTime = 5;
    // Both files must be in place before start(), as the server has to find the items when it is
    // made.
    std::ofstream(data / "library.v2.json") << "[" << entryOf(own) << "]";
    std::ofstream(data / "private.v1.json") << "[" << entryOf(priv) << "]";
  }

  // Adds the pass and the private store to whatever parts a test has filled in, so a test can
  // replace other parts and still reach the private item.
  std::unique_ptr<Server> start(ServerParts parts = {}) {
    parts.privatePass = &openPass;
    parts.privatePositions = &privateStore;
    Config cfg;
    cfg.MediaDirs = std::vector<std::string>{media};
    cfg.PrivateDirs = {secret};
    auto made = Server::create(data.path(), "CP1255", 0, web::Files::embedded(), cfg, std::move(parts));
    EXPECT_TRUE(made.has_value());
    return made ? std::move(*made) : nullptr;
  }
};

testing::Recorder get(Server& s, const std::string& target, const devices::PairedDevice* guest = nullptr) {
  auto h = s.handler();
  http::Request req = testing::makeRequest({.target = target});
  // The guest is set on the request as a mark, so no device has to be paired. With a null pointer
  // the request goes in unmarked.
  if (guest != nullptr) req.setMark(guestKey, *guest);
  testing::Recorder rec;
  h(req, rec);
  return rec;
}

TEST(FileInfo, ExactBytes) {
  Items items;
  auto s = items.start();
  ASSERT_TRUE(s);
  const auto rec = get(*s, "/api/media/" + items.own.ID + "/fileinfo");
  ASSERT_EQ(rec.status(), 200);
  EXPECT_EQ(rec.sentHeader("Cache-Control"), "no-store");
  EXPECT_EQ(rec.sentHeader("Content-Type"), "application/json");
  const std::string media = fs::path(items.media).filename().string();
  // The whole body is compared, so the order of the fields and the final newline count. One piece
  // uses the delimiter J because its text contains )" after 1995, which would end a plain raw
  // string too early.
  EXPECT_EQ(rec.body(),
            R"({"name":"Heat.1995.Part2.mkv","folder":[")" + media +
                R"J(","Heat (1995)"],"size":123456,"duration":6000.5,"added":1600000000,"container":"mkv",)J"
                R"("video":{"index":0,"codec":"hevc","width":3840,"height":2160,"bitDepth":10,"hdr":"hdr10"},)"
                R"("audio":[],"subs":[{"index":0,"codec":"srt","lang":"en","title":"SDH","forced":true,)"
                R"("text":true,"external":true}],"read":{"title":"Heat","year":1995},"part":2,)"
                R"("edition":"Director's Cut"})"
                "\n");
}

TEST(FileInfo, DownloadedSubtitlesComeFromThePart) {
  Items items;
  ServerParts parts;
  // No file is listed as downloaded; the item's own search finds one.
  const struct : DownloadedSubtitles {
    std::map<std::string, std::vector<std::string>> files() const override { return {}; }
    // Returns the item's subtitles without the extra one, so finding that one in the answer shows
    // that the panel asked subsOf.
    std::vector<media::Stream> subsWith(const media::Info& i, const std::vector<std::string>&) const override {
      return i.Subs;
    }
    std::vector<media::Stream> subsOf(const media::Info& i) const override {
      auto subs = i.Subs;
      // Index 1 follows the item's own subtitle at 0. The tag pt-BR must come back whole, where
      // EN.Forced.SDH is taken apart.
      subs.push_back({.Index = 1, .Codec = "srt", .Lang = "pt-BR", .Text = true, .External = true, .Downloaded = true});
      return subs;
    }
    std::uint64_t generation() const override { return 0; }
  } downloaded{};
  parts.library.subtitles = &downloaded;
  auto s = items.start(std::move(parts));
  ASSERT_TRUE(s);
  const auto rec = get(*s, "/api/media/" + items.own.ID + "/fileinfo");
  // A downloaded file's tag is its own: no sidecar facts for it.
  EXPECT_NE(rec.body().find(R"({"index":1,"codec":"srt","lang":"pt-BR","text":true,"external":true,"downloaded":true})"),
            std::string::npos)
      << rec.body();
}

TEST(FileInfo, RefusedToGuestsAndForPrivateItems) {
  Items items;
  auto s = items.start();
  ASSERT_TRUE(s);
  devices::PairedDevice guest{.name = "Guest", .guest = true, .id = "abcd1234"};
  // Each case has a single reason to be refused: the guest asks for an item that others may see,
  // and the private item is asked for by no guest and with a pass that lets everyone in.
  for (const auto& [target, who] : std::vector<std::pair<std::string, const devices::PairedDevice*>>{
           {"/api/media/" + items.own.ID + "/fileinfo", &guest},
           {"/api/media/" + items.priv.ID + "/fileinfo", nullptr}}) {
    const auto rec = get(*s, target, who);
    // The same status and body as for a name that does not exist, so the refusal does not reveal
    // that the item is there.
    EXPECT_EQ(rec.status(), 404) << target;
    EXPECT_EQ(rec.body(), "404 page not found\n") << target;
  }
}

TEST(ItemAnswer, APrivateItemHasItsPrivatePositionWithoutAProfile) {
  Items items;
  auto s = items.start();
  ASSERT_TRUE(s);
  const auto rec = get(*s, "/api/media/" + items.priv.ID);
  ASSERT_EQ(rec.status(), 200);
  // progress is the private store's 17.25, and watchedAt is 0 because that store gives a position
  // but no time. With no streams set, video and subs are null while audio is an empty array.
  EXPECT_EQ(rec.body(),
            R"({"id":")" + items.priv.ID +
                R"(","title":"clip","folder":"Diary","home":true,"container":"mp4","duration":30,"size":10,)"
                R"("modTime":5,"video":null,"audio":[],"progress":17.25,"watchedAt":0,"metaKey":"","subs":null})"
                "\n");
}

TEST(ItemAnswer, AnOwnItemHasTheProfilesPositionAndItsSubtitleFacts) {
  Items items;
  auto s = items.start();
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->viewers().changeData([&](profiles::UserData& d) {
    // The two numbers come back in the answer as progress and watchedAt.
    d.progress[""][items.own.ID] = {300, 1700000000};
    return true;
  }));
  const auto rec = get(*s, "/api/media/" + items.own.ID);
  ASSERT_EQ(rec.status(), 200);
  // metaKey is made from the title in lower case and the year, so Heat and 1995 give
  // movie:heat:1995. The subtitle tag is taken apart here just as in the file facts.
  EXPECT_NE(rec.body().find(R"("progress":300,"watchedAt":1700000000,"metaKey":"movie:heat:1995","part":2,)"
                            R"("subs":[{"index":0,"codec":"srt","lang":"en","title":"SDH","forced":true,)"),
            std::string::npos)
      << rec.body();
}

}  // namespace
}  // namespace vimbrel::server
