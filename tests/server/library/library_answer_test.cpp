// GET /api/library through the route table: the exact bytes of the answer, its tag and
// revalidation, the kept answer that a poll in an unchanged state is served from, guest
// devices, friends' titles and the wish list, and the scan flags over a library whose
// walk and probe the test holds.
#include "server/library/library_answer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <boost/json.hpp>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

#include "imdb/store.h"
#include "media/library.h"
#include "meta/metadata.h"
#include "server/answers.h"
#include "server/front/marks.h"
#include "server/library/library_testing.h"
#include "server/library/title_ratings.h"
#include "server/seams/downloaded_subtitles.h"
#include "server/seams/friend_shelf.h"
#include "server/seams/intro_ranges.h"
#include "server/seams/lookup_switch.h"
#include "server/seams/own_ages.h"
#include "server/seams/tools_download.h"
#include "server/seams/wish_shelf.h"
#include "server/server.h"
#include "support/http_testing.h"
#include "support/temp_dir.h"

namespace vimbrel::server {
namespace {

namespace fs = std::filesystem;

// The tag names the answer's state: 24 lower-case hexadecimal digits in double quotes.
bool stateTagged(std::string_view tag) {
  return tag.size() == 26 && tag.front() == '"' && tag.back() == '"' &&
         tag.find_first_not_of("0123456789abcdef", 1) == 25;
}
using librarytest::GivenRecords;
using testing::RequestSpec;

// An index file entry as the library writes it.
std::string entryOf(const media::Info& i) {
  json::Writer w;
  w.beginObject();
  w.field("path", i.Path);
  w.field("info", i);
  w.endObject();
  return w.take();
}

void writeIndex(const std::string& file, const std::vector<media::Info>& items) {
  std::string text = "[";
  for (const media::Info& i : items) {
    if (text.size() > 1) text += ",";
    text += entryOf(i);
  }
  text += "]";
  std::ofstream(file) << text;
}

media::Info film(const std::string& root, const std::string& folder, const std::string& file, std::string title,
                 int year) {
  media::Info i;
  i.Path = root + "/" + folder + "/" + file;
  i.ID = media::idFor(i.Path);
  i.Title = std::move(title);
  i.Folder = folder;
  i.Year = year;
  i.Container = "mkv";
  i.Duration = 6000.5;
  i.Size = 1000;
  i.ModTime = 1600000000;
  return i;
}

media::Info episode(const std::string& root, int ep) {
  const std::string file = "The.Office.S01E0" + std::to_string(ep) + ".mkv";
  media::Info i = film(root, "The Office/Season 1", file, "The Office 1x0" + std::to_string(ep), 0);
  i.Folder = "Season 1";
  i.Show = "The Office";
  i.Season = 1;
  i.Episode = ep;
  i.Duration = 1300;
  return i;
}

// The friends' shelf as a test gives it: every friend's title shown to an unlimited
// request only, with no record of its own (null) unless `records` is set.
struct GivenFriends final : FriendShelfSource {
  FriendShelf given;
  bool records = false;

  FriendShelf shelf() const override { return given; }
  bool allowed(const AgeLimit* limit, const FriendShelf::Title&) const override { return limit == nullptr; }
  JSONText itemFor(const FriendShelf::Title& t, const std::string&) const override {
    return records ? R"({"id":")" + t.id + R"(","from":"fr1"})" : JSONText();
  }
  std::uint64_t generation() const override { return 0; }
};

// The fixture library: two films (one in parts, one with a sidecar), two episodes; and
// the metadata records and friends' shelf its servers may be given.
struct Fixture {
  testing::TempDir data;
  testing::TempDir root;
  std::string media = root / "media";
  media::Info arrival, heat, ep1, ep2;
  GivenRecords records;
  GivenFriends friends;

  Fixture() {
    fs::create_directories(media);
    arrival = film(media, "Arrival (2016)", "Arrival.2016.mkv", "Arrival", 2016);
    media::Stream v;
    v.Codec = "h264";
    v.Width = 1920;
    v.Height = 1080;
    arrival.Video = v;
    media::Stream a;
    a.Codec = "aac";
    a.Lang = "eng";
    a.Default = true;
    a.Channels = 2;
    arrival.Audio = {a};
    media::Stream sub;
    sub.Codec = "srt";
    sub.Lang = "en.forced";
    sub.Text = true;
    sub.External = true;
    arrival.Subs = {sub};
    heat = film(media, "Heat (1995)", "Heat.1995.Part2.mkv", "Heat", 1995);
    ep1 = episode(media, 1);
    ep2 = episode(media, 2);
  }

  std::unique_ptr<Server> start(ServerParts parts = {}, std::vector<media::Info> items = {}, bool configured = true) {
    writeIndex(data / "library.v2.json", items);
    Config cfg;
    if (configured) cfg.MediaDirs = std::vector<std::string>{media};
    auto made = Server::create(data.path(), "CP1255", 0, web::Files::embedded(), cfg, std::move(parts));
    EXPECT_TRUE(made.has_value());
    return made ? std::move(*made) : nullptr;
  }
  std::unique_ptr<Server> startAll(ServerParts parts = {}) { return start(std::move(parts), {arrival, heat, ep1, ep2}); }
};

testing::Recorder poll(http::Handler& h, std::vector<std::pair<std::string, std::string>> headers = {},
                       const devices::PairedDevice* guest = nullptr) {
  RequestSpec spec{.target = "/api/library", .headers = std::move(headers)};
  http::Request req = testing::makeRequest(spec);
  if (guest != nullptr) req.setMark(guestKey, *guest);
  testing::Recorder rec;
  h(req, rec);
  return rec;
}

boost::json::object parsed(const testing::Recorder& rec) {
  return boost::json::parse(rec.body()).as_object();
}

// The parts the fixture's exact answer uses: a metadata record per title, episode titles.
ServerParts metaParts(Fixture& f) {
  ServerParts parts;
  f.records.all = std::make_shared<MetaMap>(MetaMap{{"movie:arrival:2016", R"({"title":"Arrival"})"},
                                                    {"show:the office", R"({"title":"The Office"})"},
                                                    {"movie:unseen:0", R"({"title":"Unseen"})"}});
  f.records.episodes[{"show:the office", 1, 1}] = EpisodeFacts{"Pilot", "The first day."};
  parts.library.meta = &f.records;
  return parts;
}

TEST(LibraryAnswer, ExactBytesOfASmallLibrary) {
  Fixture f;
  auto s = f.startAll(metaParts(f));
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->viewers().changeData([&](profiles::UserData& d) {
    d.progress[""][f.arrival.ID] = {61.5, 1700000000};
    return true;
  }));
  auto h = s->handler();
  const auto rec = poll(h);
  ASSERT_EQ(rec.status(), 200);

  const std::string arrival =
      R"({"id":")" + f.arrival.ID +
      R"J(","title":"Arrival","folder":"Arrival (2016)","year":2016,"container":"mkv","duration":6000.5,)J"
      R"("size":1000,"modTime":1600000000,"video":{"index":0,"codec":"h264","width":1920,"height":1080},)"
      R"("audio":[{"index":0,"codec":"aac","lang":"eng","default":true,"channels":2}],)"
      R"("progress":61.5,"watchedAt":1700000000,"metaKey":"movie:arrival:2016",)"
      R"("subs":[{"index":0,"codec":"srt","lang":"en","forced":true,"text":true,"external":true}]})";
  const std::string heat = R"({"id":")" + f.heat.ID +
                           R"J(","title":"Heat","folder":"Heat (1995)","year":1995,"container":"mkv",)J"
                           R"("duration":6000.5,"size":1000,"modTime":1600000000,"video":null,"audio":[],)"
                           R"("progress":0,"watchedAt":0,"metaKey":"movie:heat:1995","part":2,"subs":[]})";
  auto ep = [](const media::Info& i, const std::string& extra) {
    return R"({"id":")" + i.ID + R"(","title":")" + i.Title + R"(","folder":"Season 1","show":"The Office",)" +
           R"("season":1,"episode":)" + std::to_string(i.Episode) +
           R"(,"container":"mkv","duration":1300,"size":1000,"modTime":1600000000,"video":null,"audio":[],)" +
           R"("progress":0,"watchedAt":0,"metaKey":"show:the office",)" + extra + R"("subs":[]})";
  };
  const std::string expected =
      R"({"configured":true,"friends":{},"guest":false,"items":[)" + arrival + "," + heat + "," +
      ep(f.ep1, R"("epTitle":"Pilot","epOverview":"The first day.",)") + "," + ep(f.ep2, "") +
      R"(],"limit":0,"list":[],"meta":{"movie:arrival:2016":{"title":"Arrival"},)"
      R"("show:the office":{"title":"The Office"}},"progress":null,"scanning":false,"tools":null})"
      "\n";
  EXPECT_EQ(rec.body(), expected);
  EXPECT_TRUE(stateTagged(rec.sentHeader("Etag"))) << rec.sentHeader("Etag");
  EXPECT_EQ(rec.sentHeader("Cache-Control"), "no-cache");
  EXPECT_EQ(rec.sentHeader("Vary"), "X-Vimbrel-Profile");
  EXPECT_EQ(rec.sentHeader("Content-Type"), "application/json");
}

// Hidden Continue Watching titles go out sorted by key, between "guest" and "items", only
// while the profile has some; a change of them changes the tag.
TEST(LibraryAnswer, HiddenTitlesInTheirPlaceAndOnlyWhenThereAreSome) {
  Fixture f;
  auto s = f.startAll(metaParts(f));
  ASSERT_TRUE(s);
  auto h = s->handler();
  const auto before = poll(h);
  EXPECT_EQ(before.body().find("cwHidden"), std::string::npos);
  ASSERT_TRUE(s->viewers().changeData([&](profiles::UserData& d) {
    d.cwHidden[""]["show:the office"] = 1700000200;
    d.cwHidden[""]["movie:arrival:2016"] = 1700000100;
    return true;
  }));
  const auto rec = poll(h);
  EXPECT_NE(rec.body().find(R"("configured":true,"cwHidden":{"movie:arrival:2016":1700000100,)"
                            R"("show:the office":1700000200},"friends":{})"),
            std::string::npos)
      << rec.body();
  EXPECT_NE(rec.sentHeader("Etag"), before.sentHeader("Etag"));
  ASSERT_TRUE(s->viewers().changeData([&](profiles::UserData& d) {
    d.cwHidden.erase("");
    return true;
  }));
  EXPECT_EQ(poll(h).body(), before.body());
}

TEST(LibraryAnswer, EmptyLibraryWithNothingRunning) {
  Fixture f;
  auto s = f.start({}, {}, false);
  ASSERT_TRUE(s);
  auto h = s->handler();
  const auto rec = poll(h);
  EXPECT_EQ(rec.status(), 200);
  EXPECT_EQ(rec.body(),
            R"({"configured":false,"friends":{},"guest":false,"items":[],"limit":0,"list":[],"meta":{},)"
            R"("progress":null,"scanning":false,"tools":null})"
            "\n");
}

TEST(LibraryAnswer, WorkOfTheOtherPartsShowsInTheAnswer) {
  Fixture f;
  ServerParts parts;
  f.records.fetching = true;
  f.records.done = 3;
  f.records.total = 9;
  parts.library.meta = &f.records;
  const struct : ToolsDownload {
    std::optional<ToolsStatus> status() const override { return ToolsStatus{"downloading", 40}; }
  } tools{};
  parts.library.tools = &tools;
  auto s = f.start(std::move(parts));
  ASSERT_TRUE(s);
  auto h = s->handler();
  const auto rec = poll(h);
  EXPECT_NE(rec.body().find(R"("progress":{"done":3,"phase":"details","total":9},"scanning":true,)"
                            R"("tools":{"pct":40,"state":"downloading"}})"),
            std::string::npos)
      << rec.body();
}

// The tag is the same for the same state and moves with everything the answer shows.
TEST(LibraryAnswer, TagFollowsTheState) {
  Fixture f;
  std::atomic<std::int64_t>& done = f.records.done;
  ServerParts parts = metaParts(f);
  f.records.fetching = true;
  done = 1;
  f.records.total = 10;
  auto s = f.startAll(std::move(parts));
  ASSERT_TRUE(s);
  auto h = s->handler();
  auto tag = [&] {
    const auto rec = poll(h);
    EXPECT_TRUE(stateTagged(rec.sentHeader("Etag"))) << rec.sentHeader("Etag");
    return std::string(rec.sentHeader("Etag"));
  };
  const std::string first = tag();
  EXPECT_EQ(tag(), first);

  ++done;  // the details fetched move by one
  const std::string moved = tag();
  EXPECT_NE(moved, first);

  ASSERT_TRUE(s->viewers().changeData([&](profiles::UserData& d) {
    d.progress[""][f.heat.ID] = {12, 1700000100};
    return true;
  }));
  const std::string positioned = tag();
  EXPECT_NE(positioned, moved);

  s->library().SetSkip({f.media + "/Heat (1995)"});  // the library loses an item
  const std::string smaller = tag();
  EXPECT_NE(smaller, positioned);
  EXPECT_EQ(tag(), smaller);
}

TEST(LibraryAnswer, RevalidationAnswers304) {
  Fixture f;
  auto s = f.startAll();
  ASSERT_TRUE(s);
  auto h = s->handler();
  const auto full = poll(h);
  const std::string tag(full.sentHeader("Etag"));
  ASSERT_FALSE(tag.empty());
  for (const std::string& inm : {tag, "W/" + tag, "\"000000000000000000000000\", W/" + tag, " " + tag + " "}) {
    const auto rec = poll(h, {{"If-None-Match", inm}});
    EXPECT_EQ(rec.status(), 304) << inm;
    EXPECT_EQ(rec.body(), "") << inm;
    EXPECT_EQ(rec.sentHeader("Etag"), tag);
    EXPECT_EQ(rec.sentHeader("Content-Type"), "");
  }
  const auto other = poll(h, {{"If-None-Match", "\"000000000000000000000000\""}});
  EXPECT_EQ(other.status(), 200);
  EXPECT_EQ(other.body(), full.body());
}

TEST(LibraryAnswer, GzipFormIsMadeOnceAndMeansTheSameBytes) {
  Fixture f;
  auto s = f.startAll();
  ASSERT_TRUE(s);
  auto h = s->handler();
  const auto plain = poll(h);
  const auto zipped = poll(h, {{"Accept-Encoding", "gzip"}});
  const auto again = poll(h, {{"Accept-Encoding", "gzip, br"}});
  EXPECT_EQ(zipped.sentHeader("Content-Encoding"), "gzip");
  EXPECT_EQ(zipped.sentHeader("Etag"), "W/" + std::string(plain.sentHeader("Etag")));
  EXPECT_EQ(again.body(), zipped.body());
  z_stream z{};
  ASSERT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  std::string out(plain.body().size() + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zipped.body().data()));
  z.avail_in = static_cast<uInt>(zipped.body().size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(out.size() - z.avail_out);
  inflateEnd(&z);
  EXPECT_EQ(out, plain.body());
  const auto revalidated = poll(h, {{"Accept-Encoding", "gzip"}, {"If-None-Match", std::string(zipped.sentHeader("Etag"))}});
  EXPECT_EQ(revalidated.status(), 304);
}

TEST(LibraryAnswer, AnUnchangedStateIsServedWithoutABuild) {
  Fixture f;
  auto s = f.startAll();
  ASSERT_TRUE(s);
  auto h = s->handler();
  const std::uint64_t before = libraryAnswersBuilt();
  const auto first = poll(h);
  EXPECT_EQ(libraryAnswersBuilt(), before + 1);
  const auto second = poll(h);
  const auto revalidated = poll(h, {{"If-None-Match", std::string(first.sentHeader("Etag"))}});
  EXPECT_EQ(libraryAnswersBuilt(), before + 1);
  EXPECT_EQ(second.body(), first.body());
  EXPECT_EQ(revalidated.status(), 304);

  // A guest's view is a variant of its own; the profile's view stays kept beside it.
  devices::PairedDevice guest{.name = "Guest", .guest = true, .id = "abcd1234"};
  poll(h, {}, &guest);
  EXPECT_EQ(libraryAnswersBuilt(), before + 2);
  poll(h);
  poll(h, {}, &guest);
  EXPECT_EQ(libraryAnswersBuilt(), before + 2);

  ASSERT_TRUE(s->viewers().changeData([&](profiles::UserData& d) {
    d.progress[""][f.heat.ID] = {5, 1};
    return true;
  }));
  poll(h);
  EXPECT_EQ(libraryAnswersBuilt(), before + 3);
}

// After each change the answer encodes again only what moved and takes the rest from
// the records of the answer before (and a new view of the library the rest from the view
// before): its bytes are those a server that builds it all afresh (one started anew over
// the same files, told the same settings) gives for the same state.
TEST(LibraryAnswer, AnAnswerFromKeptRecordsIsTheOneBuiltAfresh) {
  Fixture f;
  struct Change {
    const char* what;
    std::function<bool(Server&)> apply;
    bool setting = false;  // kept in memory only: the fresh server is told it too
  };
  auto position = [](const std::string& id, std::optional<profiles::Position> pos) {
    return [id, pos](Server& s) -> bool {
      return static_cast<bool>(s.viewers().changeData([&](profiles::UserData& d) {
        if (pos) {
          d.progress[""][id] = *pos;
        } else {
          d.progress[""].erase(id);
        }
        return true;
      }));
    };
  };
  const Change changes[] = {
      {"a moved position", position(f.heat.ID, profiles::Position{12, 1700000100})},
      {"another item's position", position(f.ep2.ID, profiles::Position{30, 1700000200})},
      {"the first one moved again", position(f.heat.ID, profiles::Position{13, 1700000160})},
      {"a position gone", position(f.ep2.ID, std::nullopt)},
      {"a new one", position(f.arrival.ID, profiles::Position{1, 1700000300})},
      {"the library's index without one item",
       [&f](Server& s) {
         s.library().SetSkip({f.media + "/Heat (1995)"});
         return true;
       },
       true},
      {"the index again, a position moved after it", position(f.ep1.ID, profiles::Position{2, 1700000400})},
  };
  std::string last;
  {
    auto s = f.startAll(metaParts(f));
    ASSERT_TRUE(s);
    auto h = s->handler();
    last = std::string(poll(h).body());
    for (const Change& c : changes) {
      ASSERT_TRUE(c.apply(*s)) << c.what;
      const auto rec = poll(h);
      EXPECT_NE(rec.body(), last) << c.what;
      last = std::string(rec.body());
    }
  }
  auto fresh = f.start(metaParts(f), {f.arrival, f.heat, f.ep1, f.ep2});
  ASSERT_TRUE(fresh);
  for (const Change& c : changes) {
    if (c.setting) {
      ASSERT_TRUE(c.apply(*fresh)) << c.what;
    }
  }
  auto h = fresh->handler();
  EXPECT_EQ(poll(h).body(), last);
}

// Each variant takes its records from its own answer before, however the builds of the
// variants follow one another: its bytes are those a server started anew gives.
TEST(LibraryAnswer, EachVariantsKeptRecordsHoldWhileOthersBuild) {
  Fixture f;
  const devices::PairedDevice guest{.name = "Guest", .guest = true, .kbps = 4000, .id = "abcd1234"};
  auto move = [](Server& s, const std::string& id, std::int64_t pos) {
    ASSERT_TRUE(s.viewers().changeData([&](profiles::UserData& d) {
      d.progress[""][id] = profiles::Position{static_cast<double>(pos), 1700000000 + pos};
      return true;
    }));
  };
  std::string own, theirs;
  {
    auto s = f.startAll(metaParts(f));
    ASSERT_TRUE(s);
    auto h = s->handler();
    // Own, guest, a move, guest, own, a move, own, guest: every build but the first of
    // each variant follows one of the other variant.
    (void)poll(h);
    (void)poll(h, {}, &guest);
    move(*s, f.heat.ID, 12);
    (void)poll(h, {}, &guest);
    (void)poll(h);
    move(*s, f.ep2.ID, 30);
    own = std::string(poll(h).body());
    theirs = std::string(poll(h, {}, &guest).body());
    ASSERT_NE(own, theirs);
  }
  auto fresh = f.startAll(metaParts(f));  // over the same data folder: the same positions
  ASSERT_TRUE(fresh);
  auto h = fresh->handler();
  EXPECT_EQ(poll(h).body(), own);
  EXPECT_EQ(poll(h, {}, &guest).body(), theirs);
}

TEST(LibraryAnswer, PollersOfOneVariantShareOneBuild) {
  Fixture f;
  auto s = f.startAll();
  ASSERT_TRUE(s);
  auto h = s->handler();
  const std::uint64_t before = libraryAnswersBuilt();
  std::vector<std::string> bodies(16);
  {
    std::vector<std::jthread> pollers;
    for (auto& body : bodies) {
      pollers.emplace_back([&] {
        auto handler = s->handler();
        body = poll(handler).body();
      });
    }
  }
  EXPECT_EQ(libraryAnswersBuilt(), before + 1);
  for (const auto& body : bodies) EXPECT_EQ(body, bodies.front());
}

TEST(LibraryAnswer, AnAnswerThatCannotBeEncodedIs500AndNotKept) {
  Fixture f;
  ServerParts parts;
  const struct : IntroRanges {
    ItemRanges rangesOf(std::string_view) const override {
      return ItemRanges{.intro = Range{std::numeric_limits<double>::quiet_NaN(), 1}};
    }
    std::uint64_t generation() const override { return 0; }
  } ranges{};
  parts.library.ranges = &ranges;
  auto s = f.startAll(std::move(parts));
  ASSERT_TRUE(s);
  auto h = s->handler();
  const std::uint64_t before = libraryAnswersBuilt();
  for (int i = 0; i < 2; ++i) {
    const auto rec = poll(h);
    EXPECT_EQ(rec.status(), 500);
    EXPECT_EQ(rec.body(), "cannot encode\n");
  }
  EXPECT_EQ(libraryAnswersBuilt(), before + 2);
}

// Friends' titles and the wish list, as the other parts would hand them.
ServerParts sharingParts(Fixture& f) {
  ServerParts parts = metaParts(f);
  FriendShelf& given = f.friends.given;
  given.titles.push_back({f.heat.ID, "movie:heat:1995", "fr1", {}});  // an own item's ID: own wins
  given.titles.push_back({"f000000000000001", "movie:unseen:0", "fr1", {}});
  given.titles.push_back({"f000000000000002", "movie:theirs:0", "fr1", {}});
  given.meta["fr1"] = {{"movie:theirs:0", R"({"title":"Theirs"})"}, {"movie:unseen:0", R"({"title":"Other"})"}};
  given.status["fr1"] = R"({"name":"Ann","ok":true})";
  f.friends.records = true;
  parts.library.friends = &f.friends;
  // The wish list: offered, with three arrivals, one of them an own title.
  struct Shelf final : WishShelf {
    bool offeredTo(const http::Request&) const override { return true; }
    std::vector<JSONText> arrivalsFor(const std::string&, const std::function<bool(std::string_view)>& shown) override {
      std::vector<JSONText> out;
      for (const char* key : {"movie:arrival:2016", "movie:theirs:0", "movie:gone:0"}) {
        if (shown(key)) out.push_back(R"({"key":")" + std::string(key) + R"("})");
      }
      return out;
    }
    std::uint64_t generation() override { return 0; }
  };
  static Shelf shelf;
  parts.library.wishes = &shelf;
  return parts;
}

TEST(LibraryAnswer, FriendsTitlesAndWishes) {
  Fixture f;
  auto s = f.startAll(sharingParts(f));
  ASSERT_TRUE(s);
  auto h = s->handler();
  const auto rec = poll(h);
  const auto body = parsed(rec);
  const auto& items = body.at("items").as_array();
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[4].at("id"), "f000000000000001");
  EXPECT_EQ(items[5].at("id"), "f000000000000002");
  EXPECT_EQ(boost::json::serialize(body.at("friends")), R"({"fr1":{"name":"Ann","ok":true}})");
  // Own metadata first, the friend's only for what the own store lacks.
  EXPECT_EQ(body.at("meta").at("movie:unseen:0").at("title"), "Unseen");
  EXPECT_EQ(body.at("meta").at("movie:theirs:0").at("title"), "Theirs");
  EXPECT_EQ(body.at("wish"), true);
  // Arrivals count own titles only.
  EXPECT_EQ(boost::json::serialize(body.at("arrived")), R"([{"key":"movie:arrival:2016"}])");
  // Optional keys sit where their byte order puts them.
  EXPECT_TRUE(rec.body().starts_with(R"({"arrived":[)"));
  EXPECT_TRUE(rec.body().ends_with(R"("tools":null,"wish":true})"
                                   "\n"));
}

TEST(LibraryAnswer, GuestDevice) {
  Fixture f;
  auto s = f.startAll(sharingParts(f));
  ASSERT_TRUE(s);
  auto h = s->handler();
  devices::PairedDevice guest{.name = "Guest", .guest = true, .kbps = 4000, .id = "abcd1234"};
  const auto rec = poll(h, {}, &guest);
  ASSERT_EQ(rec.status(), 200);
  const auto body = parsed(rec);
  EXPECT_EQ(body.at("guest"), true);
  EXPECT_EQ(body.at("limit"), 4000);
  EXPECT_EQ(body.at("friends").as_object().size(), 0u);
  EXPECT_EQ(body.at("items").as_array().size(), 4u);
  EXPECT_FALSE(body.contains("wish"));
  EXPECT_FALSE(body.contains("arrived"));
  EXPECT_FALSE(body.at("meta").as_object().contains("movie:theirs:0"));

  // A guest limited to folders sees what lies in them, and a change of its folders shows
  // at the next poll.
  guest.folders = {f.media + "/The Office"};
  const auto limited = parsed(poll(h, {}, &guest));
  ASSERT_EQ(limited.at("items").as_array().size(), 2u);
  EXPECT_EQ(limited.at("items").as_array()[0].at("show"), "The Office");
  guest.kbps = 2000;
  EXPECT_EQ(parsed(poll(h, {}, &guest)).at("limit"), 2000);
}

TEST(LibraryAnswer, TheOtherPartsFillTheRecords) {
  Fixture f;
  ServerParts parts = metaParts(f);
  // Heat has a downloaded file; the listings are counted.
  struct Downloaded final : DownloadedSubtitles {
    std::string heat;
    mutable std::atomic<int> listings{0};
    std::map<std::string, std::vector<std::string>> files() const override {
      ++listings;
      return {{heat, {"/data/dlsubs/" + heat + ".pt-BR.srt"}}};
    }
    std::vector<media::Stream> subsWith(const media::Info& item, const std::vector<std::string>& paths) const override {
      std::vector<media::Stream> subs = item.Subs;
      for (const std::string& path : paths) {
        subs.push_back({.Index = static_cast<int>(subs.size()), .Codec = "srt", .Lang = "pt-BR", .Text = true,
                        .External = true, .Path = path, .Downloaded = true});
      }
      return subs;
    }
    std::vector<media::Stream> subsOf(const media::Info& item) const override { return item.Subs; }
    std::uint64_t generation() const override { return 0; }
  } downloaded;
  downloaded.heat = f.heat.ID;
  parts.library.subtitles = &downloaded;
  // Lookups are switched off for Heat alone.
  const struct : LookupSwitch {
    bool lookupAllowed(std::string_view key) const override { return key != "movie:heat:1995"; }
    std::uint64_t lookupGeneration() const override { return 0; }
    void lookupReset() override {}
  } lookups{};
  parts.library.lookups = &lookups;
  struct Ranges final : IntroRanges {
    std::string ep1;
    ItemRanges rangesOf(std::string_view id) const override {
      return id == ep1 ? ItemRanges{.intro = Range{30, 90.5}, .recap = Range{0, 30}} : ItemRanges{};
    }
    std::uint64_t generation() const override { return 0; }
  } ranges;
  ranges.ep1 = f.ep1.ID;
  parts.library.ranges = &ranges;
  const struct : TitleRatings {
    void rate(MetaMap& m) const override {
      for (auto& [key, record] : m) record = R"({"rated":")" + key + R"("})";
    }
    bool known() const override { return true; }
    std::uint64_t generation() const override { return 0; }
  } ratings{};
  parts.library.ratings = &ratings;
  // The owner's ages mark every record shown; a ruled title the answer does not show
  // stays out.
  const struct : OwnAges {
    void applyOwnAges(ShownMeta& m) const override {
      for (std::string_view key : {"movie:arrival:2016", "movie:theirs:0", "show:the office", "movie:absent:2000"}) {
        if (auto record = m.find(key)) {
          std::string aged(*record);
          aged.insert(1, R"("aged":true,)");
          m.replace(key, std::move(aged));
        }
      }
    }
    std::uint64_t agesGeneration() const override { return 0; }
  } ownAges{};
  parts.library.ownAges = &ownAges;
  f.friends.given.titles.push_back({"f000000000000002", "movie:theirs:0", "fr1", {}});
  f.friends.given.meta["fr1"] = {{"movie:theirs:0", R"({"title":"Theirs"})"}};
  parts.library.friends = &f.friends;
  auto s = f.startAll(std::move(parts));
  ASSERT_TRUE(s);
  auto h = s->handler();
  const auto rec = poll(h);
  ASSERT_EQ(rec.status(), 200) << rec.body();
  EXPECT_EQ(downloaded.listings.load(), 1) << "the downloaded files are listed once per answer";
  const auto body = parsed(rec);
  const auto& items = body.at("items").as_array();
  ASSERT_EQ(items.size(), 5u);
  const auto& heat = items[1].as_object();
  EXPECT_EQ(heat.at("noLookup"), true);
  // A downloaded file keeps its own tag; the sidecar facts are for sidecars.
  EXPECT_EQ(boost::json::serialize(heat.at("subs")),
            R"([{"index":0,"codec":"srt","lang":"pt-BR","text":true,"external":true,"downloaded":true}])");
  EXPECT_FALSE(items[0].as_object().contains("noLookup"));
  const auto& ep1 = items[2].as_object();
  EXPECT_EQ(ep1.at("id").as_string(), f.ep1.ID);
  EXPECT_FALSE(ep1.contains("credits"));
  EXPECT_NE(rec.body().find(R"("metaKey":"show:the office","epTitle":"Pilot","epOverview":"The first day.",)"
                            R"("intro":{"start":30,"end":90.5},"recap":{"start":0,"end":30},"subs":[]})"),
            std::string::npos);
  // Ratings go into the own titles' records only; the owner's ages into all of them.
  EXPECT_EQ(boost::json::serialize(body.at("meta")),
            R"({"movie:arrival:2016":{"aged":true,"rated":"movie:arrival:2016"},)"
            R"("movie:theirs:0":{"aged":true,"title":"Theirs"},)"
            R"("show:the office":{"aged":true,"rated":"show:the office"}})");
}

// Without stand-ins the server's own stores fill the records: the metadata store's
// records and episodes, and the IMDb ratings, which open after the features are made.
TEST(LibraryAnswer, TheServersOwnStoresFillTheRecords) {
  Fixture f;
  imdb::Data ratings;
  ratings.titles = {{"tt2543164", 7.9}};
  std::ofstream(f.data / "imdb.json") << *json::encode(ratings);
  auto s = f.startAll();
  ASSERT_TRUE(s);
  meta::RecordStore& store = s->metadata()->records();
  auto put = [&](const std::string& arrivalTitle) {
    store.change([&](meta::Records& items) {
      items["movie:arrival:2016"] = meta::Meta{.title = arrivalTitle, .imdb = "tt2543164"};
      items["show:the office"].title = "The Office";
      items["show:the office"].episodes["1-1"] = meta::Episode{.title = "Pilot", .overview = "The first day."};
    });
    store.noteChange();
  };
  put("Arrival");
  auto h = s->handler();
  auto body = parsed(poll(h));
  const auto& arrival = body.at("meta").at("movie:arrival:2016");
  EXPECT_EQ(arrival.at("title"), "Arrival");
  EXPECT_EQ(arrival.at("rating"), 7.9);
  EXPECT_EQ(arrival.at("ratedBy"), "imdb");
  const auto& ep1 = body.at("items").as_array()[2];
  EXPECT_EQ(ep1.at("id").as_string(), f.ep1.ID);
  EXPECT_EQ(ep1.at("epTitle"), "Pilot");

  put("Arrival (2016)");  // a change the store counts shows at the next poll
  body = parsed(poll(h));
  EXPECT_EQ(body.at("meta").at("movie:arrival:2016").at("title"), "Arrival (2016)");
}

// A library whose walk and probe the test holds, to watch the flags of a first scan.
struct HeldLibrary {
  std::mutex mu;
  std::condition_variable cv;
  bool walk = false, probe = false;

  // Two files in one folder; the listing waits for `walk`, the probe of b.mkv for `probe`.
  struct HeldFiles : media::LinuxLibraryFiles {
    explicit HeldFiles(HeldLibrary& held) : held(held) {}
    Result<std::vector<media::DirEntry>> readDir(const std::string&) override {
      held.wait(held.walk);
      return std::vector<media::DirEntry>{
          {"a.mkv", media::DirEntry::Kind::File, media::FileFacts{10, 100}},
          {"b.mkv", media::DirEntry::Kind::File, media::FileFacts{10, 100}},
      };
    }
    std::optional<media::FileFacts> statFile(const std::string&) override { return media::FileFacts{10, 100}; }
    Result<media::Info> probe(const std::string& path) override {
      if (path.ends_with("b.mkv")) held.wait(held.probe);
      media::Info i;
      i.Container = "mkv";
      return i;
    }
    HeldLibrary& held;
  } files{*this};
  std::unique_ptr<media::Library> lib =
      std::make_unique<media::Library>(std::vector<std::string>{"/held"}, "", files);

  void wait(bool& flag) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return flag; });
  }
  void open(bool& flag) {
    {
      std::lock_guard lock(mu);
      flag = true;
    }
    cv.notify_all();
  }
  template <class F>
  static void until(F&& ok) {
    for (int i = 0; i < 500 && !ok(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(ok());
  }
};

std::string progressText(const WorkState& w) { return *json::encode(scanProgress(w)); }

TEST(LibraryWork, AFirstScanIsBusyFromItsStart) {
  HeldLibrary held;
  const GivenRecords records;
  const LibraryParts none = librarytest::partsWith(records);
  const std::uint64_t gen0 = held.lib->Generation();
  std::jthread scan([&] { held.lib->Scan(); });
  HeldLibrary::until([&] { return held.lib->Scanning(); });

  WorkState w = workOf(*held.lib, none);  // still walking the folders
  EXPECT_TRUE(busy(w));
  EXPECT_EQ(progressText(w), "null");

  held.open(held.walk);
  HeldLibrary::until([&] { return held.lib->Progress().first == 1; });
  w = workOf(*held.lib, none);  // a.mkv probed, b.mkv held
  EXPECT_TRUE(busy(w));
  EXPECT_EQ(progressText(w), R"({"done":1,"phase":"files","total":2})");
  EXPECT_GT(held.lib->Generation(), gen0);

  held.open(held.probe);
  scan.join();
  w = workOf(*held.lib, none);
  EXPECT_FALSE(busy(w));
  EXPECT_EQ(progressText(w), "null");
  EXPECT_EQ(held.lib->Size(), 2u);

  // A rescan with nothing to probe over a full index is not busy.
  held.lib->Scan();
  const std::uint64_t gen = held.lib->Generation();
  held.lib->Scan();
  EXPECT_EQ(held.lib->Generation(), gen);  // nothing changed, nothing moved
}

TEST(LibraryWork, MetadataProgressShowsWhenTheLibraryIsNotProbing) {
  media::Library lib({}, "", media::linuxLibraryFiles());
  GivenRecords records;
  const LibraryParts parts = librarytest::partsWith(records);
  records.fetching = true;
  WorkState w = workOf(lib, parts);
  EXPECT_TRUE(busy(w));
  EXPECT_EQ(progressText(w), "null");  // fetching without a known total
  records.done = 2;
  records.total = 5;
  w = workOf(lib, parts);
  EXPECT_EQ(progressText(w), R"({"done":2,"phase":"details","total":5})");
}

}  // namespace
}  // namespace vimbrel::server
