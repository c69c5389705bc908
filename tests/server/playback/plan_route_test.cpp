// POST /api/media/{id}/plan through the route table: the answers, byte for byte, for
// clips made here with ffmpeg and read by the library's own prober (H.264 and AAC in
// MP4; 10-bit HEVC with HDR10 in Matroska; AC-3 5.1 sound; two audio tracks), and what
// it refuses or ignores of a bad request.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "json/json.h"
#include "media/library.h"
#include "media/probe.h"
#include "server/server.h"
#include "stream/keyframe.h"
#include "support/clips.h"
#include "support/http_testing.h"
#include "support/library_index.h"
#include "support/probed_item.h"
#include "support/temp_dir.h"

namespace vimbrel::server {
namespace {

namespace fs = std::filesystem;

// The clips, each made once per test program.
struct Clip {
  // Also the file's name in the media folder, so its extension picks the container that ffmpeg
  // writes.
  const char* name;
  const char* extra;  // ffmpeg output options beyond the one-second H.264/AAC clip's
};
// 20 s with a keyframe every 2 s.
const Clip kPlain{"plain.mp4", "-t 20 -g 20 -keyint_min 20 -sc_threshold 0"};
// Ten bits, BT.2020 colours and the smpte2084 transfer together are what the prober must report as
// hdr10. The sound stays the base clip's AAC, so only the picture can force a conversion.
const Clip kHdr{"hdr.mkv",
                "-t 2 -c:v libx265 -x265-params log-level=error -pix_fmt yuv420p10le -color_primaries bt2020 "
                "-color_trc smpte2084 -colorspace bt2020nc"};
// The picture stays H.264, so differences between the answers for this clip come from the sound or
// the container.
const Clip kSurround{"surround.mkv", "-c:a ac3 -ac 6"};
// The same source sound is mapped twice, which gives two AAC tracks that differ in language and
// default flag. Keyframes fall every 2 s as in the plain clip, so a start of 9 becomes 8.
const Clip kTwoTracks{"two.mp4",
                      "-t 20 -g 20 -keyint_min 20 -sc_threshold 0 -map 0:v -map 1:a -map 1:a -metadata:s:a:0 "
                      "language=eng -metadata:s:a:1 language=heb -disposition:a:0 default -disposition:a:1 0"};

// The library of the clips, as a scan gives it, behind a server.
class PlanRoute : public ::testing::Test {
 protected:
  // A skip in SetUp also keeps the test body from running. The media folder has to exist before
  // add() lets ffmpeg write into it.
  void SetUp() override {
    if (!testing::haveFFmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    fs::create_directories(media);
  }

  // Makes and probes the clip; `change` may add to its record before it is indexed.
  media::Info& add(const Clip& clip, const std::function<void(media::Info&)>& change = {}) {
    const std::string path = media + "/" + clip.name;
    EXPECT_TRUE(testing::makeClip(path, clip.extra)) << clip.name;
    // The record is probed first and changed afterwards, so `change` can replace what the prober
    // found, such as the duration, without touching the file.
    media::Info info = testing::probedItem(path);
    if (change) change(info);
    items.push_back(info);
    // The reference points into the vector and may dangle after the next add(), which is why the
    // tests copy the item they get.
    return items.back();
  }

  // Call it after the last add(): the index is written here from the items gathered so far, and
  // before the server is created over the same folder.
  std::unique_ptr<Server> start(ServerParts parts = {}) {
    EXPECT_TRUE(testing::writeLibraryIndex(data / "library.v2.json", items));
    Config cfg;
    cfg.MediaDirs = std::vector<std::string>{media};
    auto made = Server::create(data.path(), "CP1255", 0, web::Files::embedded(), cfg, std::move(parts));
    // EXPECT and not ASSERT, since ASSERT can't be used in a function that returns a value. A
    // failure therefore comes back as null, and each test must check the pointer before using it.
    EXPECT_TRUE(made.has_value());
    return made ? std::move(*made) : nullptr;
  }

  // Goes through the server's handler with a loopback caller, so the tests see the answer as the
  // routes give it, status and headers included.
  testing::Recorder plan(Server& s, const media::Info& item, const std::string& body) {
    return testing::callFront(s.handler(), "POST", "/api/media/" + item.ID + "/plan", body, "127.0.0.1:40000");
  }

  // The folders belong to the fixture and the server to the test body, so the server is destroyed
  // before the folders it works in.
  testing::TempDir data;
  testing::TempDir root;
  // Built from `root`, so it must stay declared after it: members are initialised in the order of
  // declaration.
  std::string media = root / "media";
  std::vector<media::Info> items;
};

// What a browser sends: H.264 and AAC in MP4 files.
const std::string kBrowser = R"("video":["h264"],"audio":["aac"],"containers":["mp4"])";

// The answer as sent: "ID" stands for the item's ID, and "&" is written as the JSON writer
// writes it (\u0026, so that no answer can be read as markup).
std::string withId(std::string text, const media::Info& item) {
  // The search begins again at the front after each replacement, so it ends only if the item's ID
  // does not itself contain "ID".
  for (std::size_t at; (at = text.find("ID")) != std::string::npos;) text.replace(at, 2, item.ID);
  for (std::size_t at = 0; (at = text.find('&', at)) != std::string::npos; at += 6) text.replace(at, 1, "\\u0026");
  return text;
}

// The starts show the main rule. Copied video can begin only at a keyframe, so with keyframes at
// 0, 2, ... 18 a start of 7 becomes 6 and one of 1e9 becomes 18. Video that is encoded anew starts
// at 7 exactly, and a direct plan leaves 7.25 to the client.
TEST_F(PlanRoute, AnswersForEachKindOfFile) {
  const media::Info plain = add(kPlain);
  const media::Info hdr = add(kHdr);
  const media::Info surround = add(kSurround);
  const media::Info two = add(kTwoTracks);
  // These check the clips and not the planner: if ffmpeg or the prober gave something else, the
  // answers below would be about another kind of file.
  ASSERT_EQ(hdr.Video->BitDepth, 10);
  ASSERT_EQ(hdr.Video->HDR, "hdr10");
  ASSERT_EQ(surround.Audio.at(0).Channels, 6);
  ASSERT_EQ(two.Audio.size(), 2u);
  auto s = start();
  ASSERT_TRUE(s);

  // The stream URL repeats the plan: `a` is the audio index asked for, `ac` the plan's audio, `vc`
  // its videoCopy, `tm` its tonemap and `h` its height, with 0 for none. `bs` is -1 when no
  // subtitle is drawn in. `sp` and `fmt` appear just in the rows that ask for a speed or for
  // MPEG-TS.
  struct Case {
    const char* name;
    // A reference to one of the copies made above, which live until the loop is done.
    const media::Info& item;
    // The rows change one thing at a time. A bandwidth of 1 limits the picture to 360 lines and
    // reports a rate of 1000, yet with a height of 720 asked for the same bandwidth leaves the
    // file direct. Likewise, the second track is remuxed unless pickTrack says the client can
    // choose it itself.
    std::string body;
    std::string answer;  // "ID" stands for the item's ID
  } cases[] = {
      {"the file itself", plain, "{" + kBrowser + R"(,"audioIndex":0})",
       R"({"plan":{"mode":"direct","videoCopy":true,"audio":"copy","reason":"original file, untouched"},)"
       R"("url":"/api/media/ID/file","start":0})"},
      {"a direct plan keeps its start", plain, "{" + kBrowser + R"(,"start":7.25})",
       R"({"plan":{"mode":"direct","videoCopy":true,"audio":"copy","reason":"original file, untouched"},)"
       R"("url":"/api/media/ID/file","start":7.25})"},
      {"a negative start is 0", plain, "{" + kBrowser + R"(,"start":-5,"level":1})",
       R"({"plan":{"mode":"remux","videoCopy":true,"audio":"copy","reason":"original video"},)"
       R"("url":"/api/media/ID/stream?a=0&ac=copy&bs=-1&h=0&start=0.000&tm=false&vc=true","start":0})"},
      {"speed 1.5: a remux from the keyframe before the start", plain, "{" + kBrowser + R"(,"speed":1.5,"start":7})",
       R"({"plan":{"mode":"remux","videoCopy":true,"audio":"copy","reason":"original video"},)"
       R"("url":"/api/media/ID/stream?a=0&ac=copy&bs=-1&h=0&sp=1.50&start=6.000&tm=false&vc=true","start":6})"},
      {"a start past the end is the end's keyframe", plain, "{" + kBrowser + R"(,"level":1,"start":1e9})",
       R"({"plan":{"mode":"remux","videoCopy":true,"audio":"copy","reason":"original video"},)"
       R"("url":"/api/media/ID/stream?a=0&ac=copy&bs=-1&h=0&start=18.000&tm=false&vc=true","start":18})"},
      {"MPEG-TS wanted", plain, "{" + kBrowser + R"(,"stream":"ts","level":1})",
       R"({"plan":{"mode":"remux","videoCopy":true,"audio":"copy","reason":"original video"},)"
       R"("url":"/api/media/ID/stream?a=0&ac=copy&bs=-1&fmt=ts&h=0&start=0.000&tm=false&vc=true","start":0})"},
      {"another container is not named", plain, "{" + kBrowser + R"(,"stream":"webm","level":1})",
       R"({"plan":{"mode":"remux","videoCopy":true,"audio":"copy","reason":"original video"},)"
       R"("url":"/api/media/ID/stream?a=0&ac=copy&bs=-1&h=0&start=0.000&tm=false&vc=true","start":0})"},
      {"a lower height", plain, "{" + kBrowser + R"(,"height":36,"start":7})",
       R"({"plan":{"mode":"transcode","videoCopy":false,"audio":"aac","height":36,"reason":"quality limited to 36p"},)"
       R"("url":"/api/media/ID/stream?a=0&ac=aac&bs=-1&h=36&start=7.000&tm=false&vc=false","start":7})"},
      {"a slow connection", plain, "{" + kBrowser + R"(,"bandwidth":1})",
       R"({"plan":{"mode":"transcode","videoCopy":false,"audio":"aac","height":360,)"
       R"("reason":"connection carries 1 kbit/s: sent at up to 360p"},)"
       R"("url":"/api/media/ID/stream?a=0&ac=aac&bs=-1&h=360&start=0.000&tm=false&vc=false","start":0,)"
       R"("limited":true,"rate":1000})"},
      {"a slow connection with a height asked for", plain, "{" + kBrowser + R"(,"bandwidth":1,"height":720})",
       R"({"plan":{"mode":"direct","videoCopy":true,"audio":"copy","reason":"original file, untouched"},)"
       R"("url":"/api/media/ID/file","start":0})"},
      {"10-bit HDR10 HEVC for an 8-bit client", hdr, R"({"video":["h264","hevc"],"audio":["aac"],"containers":["mp4","mkv"],"start":1})",
       R"({"plan":{"mode":"transcode","videoCopy":false,"audio":"copy","tonemap":true,)"
       R"("reason":"client cannot decode hevc10"},)"
       R"("url":"/api/media/ID/stream?a=0&ac=copy&bs=-1&h=0&start=1.000&tm=true&vc=false","start":1})"},
      {"10-bit HEVC for a client that decodes it", hdr, R"({"video":["hevc10"],"audio":["aac"],"containers":["mp4"]})",
       R"({"plan":{"mode":"remux","videoCopy":true,"audio":"copy","reason":"original video"},)"
       R"("url":"/api/media/ID/stream?a=0&ac=copy&bs=-1&h=0&start=0.000&tm=false&vc=true","start":0})"},
      {"AC-3 5.1 for a browser", surround, R"({"video":["h264"],"audio":["aac"],"containers":["mp4","mkv"]})",
       R"({"plan":{"mode":"remux","videoCopy":true,"audio":"aac","reason":"original video, audio converted from ac3"},)"
       R"("url":"/api/media/ID/stream?a=0&ac=aac&bs=-1&h=0&start=0.000&tm=false&vc=true","start":0})"},
      {"AC-3 5.1 for a stereo television", surround,
       R"({"video":["h264"],"audio":["aac","ac3"],"containers":["mp4"],"maxChannels":2,"surround":["ac3"]})",
       R"({"plan":{"mode":"remux","videoCopy":true,"audio":"aacs","reason":"original video, AC3 audio mixed to stereo"},)"
       R"("url":"/api/media/ID/stream?a=0&ac=aacs&bs=-1&h=0&start=0.000&tm=false&vc=true","start":0})"},
      {"AC-3 5.1 for a surround television", surround,
       R"({"video":["h264"],"audio":["aac","ac3"],"containers":["mkv"],"maxChannels":6,"surround":["ac3"],"pickTrack":true})",
       R"({"plan":{"mode":"direct","videoCopy":true,"audio":"copy","reason":"original file, untouched","audioTrack":0},)"
       R"("url":"/api/media/ID/file","start":0})"},
      {"the second track without pickTrack", two, "{" + kBrowser + R"(,"audioIndex":1,"start":9})",
       R"({"plan":{"mode":"remux","videoCopy":true,"audio":"copy","reason":"original video"},)"
       R"("url":"/api/media/ID/stream?a=1&ac=copy&bs=-1&h=0&start=8.000&tm=false&vc=true","start":8})"},
      {"the second track with pickTrack", two, "{" + kBrowser + R"(,"audioIndex":1,"pickTrack":true})",
       R"({"plan":{"mode":"direct","videoCopy":true,"audio":"copy","reason":"original file, untouched","audioTrack":1},)"
       R"("url":"/api/media/ID/file","start":0})"},
      {"a track the item does not have: no sound", two, "{" + kBrowser + R"(,"audioIndex":7})",
       R"({"plan":{"mode":"remux","videoCopy":true,"audio":"copy","reason":"original video"},)"
       R"("url":"/api/media/ID/stream?a=7&ac=copy&bs=-1&h=0&start=0.000&tm=false&vc=true","start":0})"},
  };
  for (const Case& c : cases) {
    const auto rec = plan(*s, c.item, c.body);
    EXPECT_EQ(rec.status(), 200) << c.name << ": " << rec.body();
    EXPECT_EQ(rec.sentHeader("Content-Type"), "application/json") << c.name;
    // Compared as text, so the order of the fields and the way numbers are written count too. The
    // server ends its JSON with a newline, which the table leaves out.
    EXPECT_EQ(rec.body(), withId(c.answer, c.item) + "\n") << c.name;
  }
}

TEST_F(PlanRoute, RefusalsAndIgnoredChoices) {
  // A picture subtitle inside the file (as a Blu-ray track is), after a text one, and a
  // sidecar file of each kind.
  const media::Info plain = add(kPlain, [](media::Info& i) {
    // These exist in the record alone, as the clip has no subtitle streams. Of the four, index 1
    // is both a picture and inside the file, so it is the one that burnSub can name with effect.
    i.Subs = {media::Stream{.Index = 0, .Codec = "subrip", .Text = true},
              media::Stream{.Index = 1, .Codec = "hdmv_pgs_subtitle"},
              media::Stream{.Index = 2, .Codec = "srt", .Text = true, .External = true},
              media::Stream{.Index = 3, .Codec = "sup", .External = true}};
  });
  auto s = start();
  ASSERT_TRUE(s);
  // The answer to a plain browser request from the start. A row that expects it shows that the odd
  // value changed nothing.
  const std::string direct =
      R"({"plan":{"mode":"direct","videoCopy":true,"audio":"copy","reason":"original file, untouched"},)"
      R"("url":"/api/media/ID/file","start":0})";
  // Each entry adds 6 bytes to a beginning of 67, so the finished body has 60008 bytes: long, but
  // below the limit of 65536.
  std::string many = "{" + kBrowser + R"(,"surround":[)";
  while (many.size() < 60000) many += R"("ac3",)";
  many += R"("ac3"]})";
  // The same body grown past the limit, to 65546 bytes.
  std::string tooLarge = "{" + kBrowser + R"(,"surround":[)";
  while (tooLarge.size() <= 64 * 1024) tooLarge += R"("ac3",)";
  // The last entry has no comma after it, so the JSON is valid and size is the sole reason to
  // refuse it.
  tooLarge += R"("ac3"]})";

  // Values of the wrong type, or numbers that don't fit, fail while the JSON is read, and the
  // message names the field. A negative audio index reads well and is refused afterwards, whereas
  // an unusable speed or burnSub is dropped and the plan is made without it.
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {"not JSON", "video=h264", 400, "json: syntax error at offset 0\n"},
      {"empty", "", 400, "json: unexpected end of input\n"},
      {"cut short", "{" + kBrowser, 400, "json: unexpected end of input\n"},
      {"larger than 64 KiB", tooLarge, 400, "http: request body too large\n"},
      {"a list that is not one", R"({"video":"h264"})", 400, "json: field \"video\": expected a list\n"},
      {"a list of numbers", R"({"video":[264]})", 400, "json: field \"video[0]\": expected a string\n"},
      {"a negative audio index", "{" + kBrowser + R"(,"audioIndex":-1})", 400, "bad parameters\n"},
      {"an audio index too large for a number", "{" + kBrowser + R"(,"audioIndex":1e30})", 400,
       "json: field \"audioIndex\": number out of range\n"},
      {"a fractional audio index", "{" + kBrowser + R"(,"audioIndex":0.5})", 400,
       "json: field \"audioIndex\": expected an integer\n"},
      {"a speed of text", "{" + kBrowser + R"(,"speed":"NaN"})", 400, "json: field \"speed\": expected a number\n"},
      {"a burnt subtitle of text", "{" + kBrowser + R"(,"burnSub":"1"})", 400, "json: field \"burnSub\": expected an integer\n"},
      {"a speed of 0", "{" + kBrowser + R"(,"speed":0})", 200, direct},
      {"a negative speed", "{" + kBrowser + R"(,"speed":-1.5})", 200, direct},
      {"a speed of 1000", "{" + kBrowser + R"(,"speed":1000})", 200, direct},
      {"a start of 0", "{" + kBrowser + R"(,"start":0})", 200, direct},
      {"a long list repeated", many, 200, direct},
      // The last of a repeated key counts.
      {"a key given twice", "{" + kBrowser + R"(,"audioIndex":-1,"audioIndex":0})", 200, direct},
      {"empty caps", R"({"video":[],"audio":[],"containers":[]})", 200,
       R"({"plan":{"mode":"transcode","videoCopy":false,"audio":"aac",)"
       R"("reason":"client cannot decode h264, audio converted from aac"},)"
       R"("url":"/api/media/ID/stream?a=0&ac=aac&bs=-1&h=0&start=0.000&tm=false&vc=false","start":0})"},
      {"burnSub names the text subtitle: ignored", "{" + kBrowser + R"(,"burnSub":0})", 200, direct},
      {"burnSub names a sidecar picture subtitle: ignored", "{" + kBrowser + R"(,"burnSub":3})", 200, direct},
      {"burnSub out of range: ignored", "{" + kBrowser + R"(,"burnSub":4})", 200, direct},
      {"a negative burnSub: ignored", "{" + kBrowser + R"(,"burnSub":-1})", 200, direct},
      {"burnSub null: none", "{" + kBrowser + R"(,"burnSub":null})", 200, direct},
      {"burnSub names the picture subtitle", "{" + kBrowser + R"(,"burnSub":1,"start":7})", 200,
       R"({"plan":{"mode":"transcode","videoCopy":false,"audio":"copy","reason":"subtitles drawn into the picture"},)"
       R"("url":"/api/media/ID/stream?a=0&ac=copy&bs=1&h=0&start=7.000&tm=false&vc=false","start":7})"},
  };
  for (const Case& c : cases) {
    const auto rec = plan(*s, plain, c.body);
    EXPECT_EQ(rec.status(), c.status) << c.name << ": " << rec.body();
    // Refusals are plain text that already carries its newline in the table, so they are compared
    // without filling in an ID.
    EXPECT_EQ(rec.body(), c.status == 200 ? withId(c.answer, plain) + "\n" : c.answer) << c.name;
  }
}

TEST_F(PlanRoute, AnUnknownItemIsNotFound) {
  auto s = start();
  ASSERT_TRUE(s);
  // The body is valid JSON, so the refusal is about the item. No clip was added, and plan() can't
  // be used because it needs a record.
  const auto rec = testing::callFront(s->handler(), "POST", "/api/media/0123456789abcdef/plan", "{}", "127.0.0.1:40000");
  EXPECT_EQ(rec.status(), 404);
  EXPECT_EQ(rec.body(), "404 page not found\n");
}

// Answers every keyframe question with one keyframe, and notes what it was asked.
class OneKeyframe final : public stream::PacketProbe {
 public:
  // The reply has one packet a line, its time and then its flags: K marks the keyframe at 598, and
  // the packet at 598.041 is not one. It ignores the interval, so the test has to check the
  // question separately.
  Result<std::string> packets(std::stop_token, const std::string& path, const std::string& interval) const override {
    std::lock_guard lock(mu_);
    // The method is const, so the list and its mutex are mutable. The test reads the list without
    // the lock, once plan() has returned.
    asked.push_back(path + " " + interval);
    return std::string("598.000000,K_\n598.041000,__\n");
  }
  mutable std::vector<std::string> asked;

 private:
  mutable std::mutex mu_;
};

TEST_F(PlanRoute, ARemuxFromTheKeyframeFoundAndNoQuestionOtherwise) {
  // A long film, as the library records it; the probe stands in for FFprobe.
  const media::Info film = add(kPlain, [](media::Info& i) { i.Duration = 7200; });
  // The parts get a bare pointer to it, so it is declared before the server and is destroyed after
  // it.
  OneKeyframe probe;
  ServerParts parts;
  parts.keyframes = &probe;
  auto s = start(std::move(parts));
  ASSERT_TRUE(s);
  // Level 1 asks for a remux where the file could be played directly, and a remux is what needs a
  // keyframe.
  auto rec = plan(*s, film, "{" + kBrowser + R"(,"level":1,"start":600})");
  EXPECT_EQ(rec.body(),
            withId(R"({"plan":{"mode":"remux","videoCopy":true,"audio":"copy","reason":"original video"},)"
                   R"("url":"/api/media/ID/stream?a=0&ac=copy&bs=-1&h=0&start=598.000&tm=false&vc=true","start":598})",
                   film) +
                "\n");
  // The interval is in FFprobe's own form: go to 600 seconds and read 40 packets from there.
  EXPECT_EQ(probe.asked, std::vector<std::string>{film.Path + " 600.000%+#40"});

  // No question for a direct plan, a conversion of the video, or a start of 0.
  for (const std::string& body : {"{" + kBrowser + R"(,"start":600})", "{" + kBrowser + R"(,"level":2,"start":600})",
                                 "{" + kBrowser + R"(,"level":1})"}) {
    rec = plan(*s, film, body);
    EXPECT_EQ(rec.status(), 200) << body;
  }
  // Still the one question from the remux above, so the three plans in the loop added none.
  EXPECT_EQ(probe.asked.size(), 1u);
}

}  // namespace
}  // namespace vimbrel::server
