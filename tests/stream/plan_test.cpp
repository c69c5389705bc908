// The play decision as tables: the audio fit, every way a plan is made with its reason
// sentence, the track a client that switches tracks gets, the bandwidth cap, the burnt
// subtitle's index, the start, and the records' JSON.
#include "stream/plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "json/json.h"

namespace vimbrel::stream {

// Plans show as their JSON when a comparison fails.
void PrintTo(const Plan& p, std::ostream* os) { *os << json::encode(p).value_or("?"); }

namespace {

// The defaults describe plain 8-bit 1080p video in standard range. Depth matters to the plan: HEVC
// of 10 bits is matched against "hevc10" in the client's list, not "hevc".
media::Stream video(std::string codec, int height = 1080, int depth = 8, std::string hdr = "", bool dvOnly = false) {
  // The multiplication runs first, so integer division loses nothing at the usual heights: 1080 *
  // 16 / 9 is 17280 / 9 = 1920. Dividing 16 by 9 first would give 1 and a square picture.
  return media::Stream{.Codec = std::move(codec), .Width = height * 16 / 9, .Height = height, .BitDepth = depth,
                       .HDR = std::move(hdr), .DVOnly = dvOnly};
}

// The index is the track's place among the audio tracks, the same number that decide takes and
// that audioTrack reports. The language defaults to "eng", so tracks built without one count as
// the same language when a replacement is sought.
media::Stream track(int index, std::string codec, int channels, std::string lang = "eng", bool isDefault = false) {
  return media::Stream{.Index = index, .Codec = std::move(codec), .Lang = std::move(lang), .Default = isDefault,
                       .Channels = channels};
}

// Length and size are fixed together because the bandwidth tests lean on their ratio: 150,000,000
// bytes * 8 / 100 s is 12,000,000 bit/s. Changing either one moves the point at which choose
// starts to cap.
media::Info item(media::Stream v, std::vector<media::Stream> audio, std::string container = "mp4") {
  media::Info i;
  i.ID = "0123456789abcdef";
  i.Container = std::move(container);
  i.Duration = 100;
  i.Size = 150'000'000;  // 12000 kbit/s over 100 s
  i.Video = std::move(v);
  i.Audio = std::move(audio);
  return i;
}

// A browser: H.264 and HEVC at 8 bits, AAC, MP3 and Opus in stereo, MP4 and WebM files.
Caps browser() {
  // There is no surround list, so a listed codec fits at 6 channels as well, and no pickTrack, so
  // a file whose wanted track is not the default cannot be sent untouched.
  return Caps{.video = {"h264", "hevc", "vp9"}, .audio = {"aac", "mp3", "opus"}, .containers = {"mp4", "webm"}};
}

// A television: more codecs, Dolby Digital in surround up to 6 channels, tracks switched itself.
Caps television() {
  // AAC is listed for sound but not for surround: a stereo AAC track fits here and one of 6
  // channels does not. Several rows of the decision table depend on that difference.
  return Caps{.video = {"h264", "hevc", "hevc10", "dv"},
              .audio = {"aac", "ac3", "eac3"},
              .containers = {"mp4", "mkv"},
              .maxChannels = 6,
              .surround = {"ac3", "eac3"},
              .pickTrack = true};
}

// Takes the caps by value and hands back the changed copy, so a row can state just its difference
// from a browser or a television.
Caps with(Caps c, auto change) {
  change(c);
  return c;
}

// Three conditions must all hold. The codec is listed; the channels stay within maxChannels, where
// 0 means no limit; and a surround track's codec is in the surround list, if there is one. AC3
// with 6 channels passes for the television, with 8 it fails on the limit, and AAC with 6 fails on
// the surround list alone.
TEST(AudioFits, Table) {
  struct Case {
    const char* name;
    media::Stream track;
    Caps caps;
    bool fits;
  } cases[] = {
      {"listed stereo", track(0, "aac", 2), browser(), true},
      {"not listed", track(0, "dts", 2), browser(), false},
      {"more channels than the limit", track(0, "ac3", 8), television(), false},
      {"at the limit", track(0, "ac3", 6), television(), true},
      {"surround of a codec not taken as surround", track(0, "aac", 6), television(), false},
      {"surround with no surround list: any listed codec", track(0, "aac", 6), browser(), true},
      {"stereo of a codec not in the surround list", track(0, "aac", 2), television(), true},
      {"mono", track(0, "mp3", 1), browser(), true},
      {"no limit", track(0, "aac", 8), with(browser(), [](Caps& c) { c.maxChannels = 0; }), true},
  };
  for (const Case& c : cases) EXPECT_EQ(audioFits(c.track, c.caps), c.fits) << c.name;
}

// The modes go from cheapest to dearest: direct sends the file, remux copies the video into a new
// container, transcode encodes it again. Direct needs a fitting container, video and track at
// level 0; level 1 rules out direct, and level 2 rules out copying the video too. A lower height
// also converts the sound, even AAC the client could play, while a burnt subtitle at full height
// leaves fitting sound copied. The reason joins the video's cause and the sound's, as in "client
// cannot decode hevc10, audio converted from aac".
TEST(Decide, Table) {
  const media::Info plain = item(video("h264"), {track(0, "aac", 2, "eng", true)});
  const media::Info silent = item(video("h264"), {});
  // Tests two things at once: a client listing only "hevc" must not get 10-bit video, and the HDR
  // picture must be tone mapped whenever it is encoded again, whether for the codec or for a lower
  // height.
  const media::Info hevc10 = item(video("hevc", 2160, 10, "hdr10"), {track(0, "aac", 2)}, "mkv");
  // Marked as having no ordinary HEVC picture underneath, so a client with "hevc10" but without
  // "dv" still needs a conversion, and the reason names Dolby Vision instead of the codec.
  const media::Info dvOnly = item(video("hevc", 2160, 10, "dv", true), {track(0, "eac3", 6)}, "mp4");
  // Both tracks fit the browser, so when track 1 is chosen the codec is no obstacle. Only its not
  // being the default keeps the file from going out untouched, until pickTrack lets the client
  // switch by itself.
  const media::Info twoTracks = item(video("h264"), {track(0, "aac", 2, "eng", true), track(1, "mp3", 2, "heb")});
  // A DTS 5.1 track chosen; Dolby Digital 5.1 of the same language beside it, and stereo.
  const media::Info dts = item(video("h264"), {track(0, "dts", 6, "eng", true), track(1, "aac", 2, "eng"),
                                               track(2, "ac3", 6, "eng"), track(3, "ac3", 6, "fre")},
                               "mkv");
  // Shows how the least number of channels for a replacement is set. For a client of 6 channels
  // the DTS track's 6 must be matched, so the stereo track is dropped and the sound becomes AC3.
  // With maxChannels at 2 the bar falls to 2, and the same stereo track is played from the
  // original file.
  const media::Info dtsStereoOnly = item(video("h264"), {track(0, "dts", 6, "eng", true), track(1, "aac", 2, "eng")}, "mkv");
  const media::Info vc1 = item(video("vc1"), {track(0, "ac3", 6)}, "mkv");
  // The track is TrueHD, not FLAC: FLAC is what it turns into for a client that lists it. The same
  // item is copied as it is once the client's stream is "mkv".
  const media::Info flac = item(video("h264"), {track(0, "truehd", 8)}, "mkv");

  struct Case {
    const char* name;
    // A reference, though some rows build their item in place. Brace initialization of an
    // aggregate keeps such a temporary alive as long as the array; giving Case a constructor would
    // end that and leave the reference dangling.
    const media::Info& item;
    // A height of 0 or below asks for none, and one at or above the source's changes nothing: for
    // a source of 1080, both 1080 and 2160 still give direct. An audio position past the last
    // track, such as 1 for a file with one track, is accepted and ends in a remux.
    int audio, height, level;
    bool burn;
    Caps caps;
    // audioTrack tells a client with pickTrack which track to play, so it is set in that client's
    // direct plans, even to 0. Elsewhere it stays empty, and empty is not the same as 0.
    Plan want;
  } cases[] = {
      {"the file as it is", plain, 0, 0, 0, false, browser(),
       {.mode = "direct", .videoCopy = true, .audio = "copy", .reason = "original file, untouched"}},
      {"no audio, listed container and codec, level 0", silent, 0, 0, 0, false, browser(),
       {.mode = "direct", .videoCopy = true, .audio = "copy", .reason = "original file, untouched"}},
      {"no audio track chosen", plain, 1, 0, 0, false, browser(),
       {.mode = "remux", .videoCopy = true, .audio = "copy", .reason = "original video"}},
      {"10-bit HEVC for a client of 8 bits", hevc10, 0, 0, 0, false,
       with(browser(), [](Caps& c) { c.containers = {"mp4", "mkv"}; }),
       {.mode = "transcode", .audio = "copy", .tonemap = true, .reason = "client cannot decode hevc10"}},
      {"10-bit HEVC, the AAC track is converted when it does not fit", hevc10, 0, 0, 0, false,
       Caps{.video = {"h264", "hevc"}, .audio = {"mp3"}, .containers = {"mp4"}},
       {.mode = "transcode", .audio = "aac", .tonemap = true, .reason = "client cannot decode hevc10, audio converted from aac"}},
      {"Dolby Vision only for a client without it", dvOnly, 0, 0, 0, false,
       with(television(), [](Caps& c) { c.video = {"h264", "hevc", "hevc10"}; }),
       {.mode = "transcode", .audio = "copy", .tonemap = true, .reason = "client cannot decode Dolby Vision"}},
      {"Dolby Vision only, the client's audio note", dvOnly, 0, 0, 0, false,
       Caps{.video = {"h264"}, .audio = {"aac"}, .containers = {"mp4"}},
       {.mode = "transcode", .audio = "aac", .tonemap = true, .reason = "client cannot decode Dolby Vision, audio converted from eac3"}},
      {"Dolby Vision only for a client that has it", dvOnly, 0, 0, 0, false, television(),
       {.mode = "direct", .videoCopy = true, .audio = "copy", .reason = "original file, untouched", .audioTrack = 0}},
      {"level 1 keeps the video", plain, 0, 0, 1, false, browser(),
       {.mode = "remux", .videoCopy = true, .audio = "copy", .reason = "original video"}},
      {"level 2 converts both", plain, 0, 0, 2, false, browser(),
       {.mode = "transcode", .audio = "aac", .reason = "client cannot decode h264, audio converted to AAC"}},
      {"a lower height", plain, 0, 720, 0, false, browser(),
       {.mode = "transcode", .audio = "aac", .height = 720, .reason = "quality limited to 720p"}},
      {"a lower height of HDR video", hevc10, 0, 1080, 0, false, television(),
       {.mode = "transcode", .audio = "aac", .height = 1080, .tonemap = true, .reason = "quality limited to 1080p"}},
      {"the source's height is no downscaling", plain, 0, 1080, 0, false, browser(),
       {.mode = "direct", .videoCopy = true, .audio = "copy", .reason = "original file, untouched"}},
      {"a taller height is no downscaling", plain, 0, 2160, 0, false, browser(),
       {.mode = "direct", .videoCopy = true, .audio = "copy", .reason = "original file, untouched"}},
      {"a negative height is none", plain, 0, -5, 0, false, browser(),
       {.mode = "direct", .videoCopy = true, .audio = "copy", .reason = "original file, untouched"}},
      {"a burnt subtitle", plain, 0, 0, 0, true, browser(),
       {.mode = "transcode", .audio = "copy", .reason = "subtitles drawn into the picture"}},
      {"a burnt subtitle with audio converted", dts, 0, 0, 0, true, browser(),
       {.mode = "transcode", .audio = "aac", .reason = "subtitles drawn into the picture, audio converted from dts"}},
      {"a container the client does not open", plain, 0, 0, 0, false,
       with(browser(), [](Caps& c) { c.containers = {"webm"}; }),
       {.mode = "remux", .videoCopy = true, .audio = "copy", .reason = "original video"}},
      {"a chosen track that is not the default, without pickTrack", twoTracks, 1, 0, 0, false, browser(),
       {.mode = "remux", .videoCopy = true, .audio = "copy", .reason = "original video"}},
      {"pickTrack: the chosen track fits", twoTracks, 1, 0, 0, false,
       with(browser(), [](Caps& c) { c.pickTrack = true; }),
       {.mode = "direct", .videoCopy = true, .audio = "copy", .reason = "original file, untouched", .audioTrack = 1}},
      {"pickTrack: a 5.1 Dolby Digital track of the language for DTS 5.1", dts, 0, 0, 0, false, television(),
       {.mode = "direct", .videoCopy = true, .audio = "copy", .reason = "original file, with its AC3 sound", .audioTrack = 2}},
      {"pickTrack: E-AC-3 reads EAC3", item(video("h264"), {track(0, "dts", 6), track(1, "eac3", 6)}, "mkv"), 0, 0, 0,
       false, television(),
       {.mode = "direct", .videoCopy = true, .audio = "copy", .reason = "original file, with its EAC3 sound", .audioTrack = 1}},
      {"pickTrack: a stereo track alone is dropped (2 is below 6)", dtsStereoOnly, 0, 0, 0, false, television(),
       {.mode = "remux", .videoCopy = true, .audio = "ac3", .reason = "original video, DTS audio as Dolby Digital"}},
      {"pickTrack: stereo is enough for a stereo client", dtsStereoOnly, 0, 0, 0, false,
       with(television(), [](Caps& c) { c.maxChannels = 2; }),
       {.mode = "direct", .videoCopy = true, .audio = "copy", .reason = "original file, with its AAC sound", .audioTrack = 1}},
      {"pickTrack: any language when the chosen track has none",
       item(video("h264"), {track(0, "dts", 6, ""), track(1, "ac3", 6, "fre")}, "mkv"), 0, 0, 0, false, television(),
       {.mode = "direct", .videoCopy = true, .audio = "copy", .reason = "original file, with its AC3 sound", .audioTrack = 1}},
      {"pickTrack: the first on a tie",
       item(video("h264"), {track(0, "dts", 6), track(1, "eac3", 6), track(2, "ac3", 6)}, "mkv"), 0, 0, 0, false,
       television(),
       {.mode = "direct", .videoCopy = true, .audio = "copy", .reason = "original file, with its EAC3 sound", .audioTrack = 1}},
      {"pickTrack is not tried at level 1", dts, 0, 0, 1, false, television(),
       {.mode = "remux", .videoCopy = true, .audio = "ac3", .reason = "original video, DTS audio as Dolby Digital"}},
      {"DTS for a stereo client with Dolby Digital", dts, 0, 0, 1, false,
       with(television(), [](Caps& c) { c.maxChannels = 2; }),
       {.mode = "remux", .videoCopy = true, .audio = "aacs", .reason = "original video, DTS audio mixed to stereo"}},
      {"lossless audio for a client of FLAC", flac, 0, 0, 0, false,
       with(browser(), [](Caps& c) { c.audio.push_back("flac"); }),
       {.mode = "remux", .videoCopy = true, .audio = "flac", .reason = "original video, TRUEHD audio sent lossless (FLAC)"}},
      {"a Matroska stream copies any audio", flac, 0, 0, 0, false,
       with(browser(), [](Caps& c) { c.stream = "mkv"; }),
       {.mode = "remux", .videoCopy = true, .audio = "copy", .reason = "original video"}},
      {"a track that does not fit but copies into the stream", item(video("h264"), {track(0, "ac3", 6)}), 0, 0, 0, false,
       browser(), {.mode = "remux", .videoCopy = true, .audio = "aac", .reason = "original video, audio converted from ac3"}},
      // vc1 fits the client but no new container takes it: it is encoded again.
      {"a video that cannot be copied", vc1, 0, 0, 0, false, with(browser(), [](Caps& c) { c.video.push_back("vc1"); }),
       {.mode = "transcode", .audio = "aac", .reason = "client cannot decode vc1, audio converted from ac3"}},
      {"empty caps", plain, 0, 0, 0, false, Caps{},
       {.mode = "transcode", .audio = "aac", .reason = "client cannot decode h264, audio converted from aac"}},
  };
  for (const Case& c : cases) EXPECT_EQ(decide(c.item, c.audio, c.height, c.level, c.burn, c.caps), c.want) << c.name;
}

// The file's own rate is held against three quarters of the bandwidth. A link of 5000 leaves 3750,
// less than the file's 12000, so the first rung of at most 3750 is taken: 480p at 1700. At 16000
// the share is exactly 12000 and the file passes uncapped, so the comparison must let equality
// through. When no rung is low enough the last one is used, since some picture has to be sent.
TEST(Limit, Table) {
  struct Case {
    const char* name;
    std::int64_t bandwidth;
    double duration;
    std::int64_t size;
    // Both are empty when no cap applies, and both are set otherwise; the checks below read them
    // as a pair.
    std::optional<int> height, kbps;
  } cases[] = {
      {"5000 kbit/s for a file of 12000: 480p, the first at most 3750", 5000, 100, 150'000'000, 480, 1700},
      {"1000 kbit/s: the last rung although 750 is below it", 1000, 100, 150'000'000, 360, 1000},
      {"a fast link: 1080p", 12000, 100, 150'000'000, 1080, 8300},
      {"the file fits three quarters", 20000, 100, 150'000'000, std::nullopt, std::nullopt},
      {"exactly three quarters fits", 16000, 100, 150'000'000, std::nullopt, std::nullopt},
      {"unknown bandwidth", 0, 100, 150'000'000, std::nullopt, std::nullopt},
      {"negative bandwidth", -5, 100, 150'000'000, std::nullopt, std::nullopt},
      {"unknown duration", 1000, 0, 150'000'000, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    media::Info i = item(video("h264"), {});
    // Zero stands for an unknown length. A rate cannot be worked out from it, so no cap is
    // expected even on a link of 1000.
    i.Duration = c.duration;
    i.Size = c.size;
    const auto rung = limit(i, c.bandwidth);
    // Fatal on purpose: if a rung came back where none was expected, the next lines would read an
    // empty optional. A failure here ends the whole test, so later rows are not run.
    ASSERT_EQ(rung.has_value(), c.height.has_value()) << c.name;
    if (rung) {
      EXPECT_EQ(rung->height, *c.height) << c.name;
      EXPECT_EQ(rung->kbps, *c.kbps) << c.name;
    }
  }
}

// Follows one request through three states while its bandwidth stays at 5000: no height asked, a
// height of 720, then none again with a subtitle to burn.
TEST(Choose, TheBandwidthCapConvertsAtTheRungUnlessAHeightWasAsked) {
  const media::Info plain = item(video("h264"), {track(0, "aac", 2, "eng", true)});
  // Three quarters of 5000 is 3750 against the item's 12000, so the file does not fit the link
  // although the browser could play it untouched.
  PlanRequest asked{.caps = browser(), .bandwidth = 5000};
  Choice c = choose(plain, asked, -1);
  // The height is the rung's 480, and the sound is converted as with any lower height. The reason
  // speaks of the connection instead of "quality limited to 480p", so the viewer can tell a cap
  // from a choice.
  EXPECT_EQ(c.plan, (Plan{.mode = "transcode", .audio = "aac", .height = 480,
                          .reason = "connection carries 5000 kbit/s: sent at up to 480p"}));
  // Must be fatal, because the rung is read on the next line.
  ASSERT_TRUE(c.limitedTo);
  EXPECT_EQ(c.limitedTo->kbps, 1700);

  asked.height = 720;
  c = choose(plain, asked, -1);
  // A height the viewer asked for wins over the cap, even though 720p may need more than the link
  // carries; limitedTo is then empty, so no rate is imposed.
  EXPECT_EQ(c.plan, (Plan{.mode = "transcode", .audio = "aac", .height = 720, .reason = "quality limited to 720p"}));
  EXPECT_FALSE(c.limitedTo);

  // A burnt subtitle stays burnt under the cap.
  asked.height = 0;
  // The last argument is the subtitle to burn, with -1 for none. Both causes force an encode here,
  // and the connection's sentence is the one that is kept.
  c = choose(plain, asked, 2);
  EXPECT_EQ(c.plan.reason, "connection carries 5000 kbit/s: sent at up to 480p");
  EXPECT_EQ(c.plan.mode, "transcode");
  EXPECT_EQ(c.plan.height, 480);
}

// One of the four known speeds lifts level 0 to 1, which turns direct into remux. It only raises
// the level: at level 2 the plan remains a transcode. Other values, such as 1.4 or 1000, are
// treated as normal speed. Exact comparison works because 1.25, 1.5, 1.75 and 2 have exact binary
// forms, which is also why 1.5000001 is not taken for 1.5.
TEST(Choose, AFastSpeedAsksForAConversion) {
  const media::Info plain = item(video("h264"), {track(0, "aac", 2, "eng", true)});
  struct Case {
    double speed;
    const char* mode;
  } cases[] = {{1.5, "remux"}, {1.25, "remux"}, {1.75, "remux"}, {2, "remux"}, {1, "direct"}, {0, "direct"},
               {-1.5, "direct"}, {1.4, "direct"}, {1000, "direct"}, {1.5000001, "direct"}};
  for (const Case& c : cases) {
    EXPECT_EQ(choose(plain, PlanRequest{.caps = browser(), .speed = c.speed}, -1).plan.mode, c.mode) << c.speed;
  }
  // A level above 1 stays.
  EXPECT_EQ(choose(plain, PlanRequest{.caps = browser(), .level = 2, .speed = 1.5}, -1).plan.mode, "transcode");
}

// Turns a position in the full subtitle list into a position among the subtitles inside the file,
// which is a different number once a sidecar file stands in between. Only a picture subtitle
// inside the file gives an index; text, sidecars and positions outside the list give -1.
TEST(BurnIndex, Table) {
  const media::Stream picture{.Codec = "hdmv_pgs_subtitle"};
  const media::Stream text{.Codec = "subrip", .Text = true};
  const media::Stream sidecarPicture{.Codec = "sup", .External = true};
  const media::Stream sidecarText{.Codec = "srt", .Text = true, .External = true};
  // Position 3 gives 2: the text at 0 and the picture at 1 are counted before it, the sidecar at 2
  // is not. Text inside the file therefore takes up a number although it is never burnt itself.
  // The sidecar picture at 4 gives -1, since it is no stream of the file.
  const std::vector<media::Stream> subs{text, picture, sidecarText, picture, sidecarPicture};
  struct Case {
    std::optional<int> burnSub;
    int want;
  } cases[] = {{std::nullopt, -1}, {0, -1}, {1, 1}, {2, -1}, {3, 2}, {4, -1}, {5, -1}, {-1, -1},
               {std::numeric_limits<int>::max(), -1}};
  // An empty choice is printed as -99 because -1 is itself one of the tested values.
  for (const Case& c : cases) EXPECT_EQ(burnIndex(subs, c.burnSub), c.want) << c.burnSub.value_or(-99);
  EXPECT_EQ(burnIndex({}, 0), -1);
}

// Holds the start between 0 and the length, where a length of 0 is unknown and sets no upper
// bound: 250 becomes 100 in an item of 100 s but stays 250 without a length. Infinity then has
// nothing to be held to and becomes 0. NaN needs its own care, since every ordering comparison
// with it is false and a plain clamp could let it through.
TEST(StartOf, Table) {
  media::Info i = item(video("h264"), {});
  struct Case {
    double duration, start, want;
  } cases[] = {{100, -5, 0}, {100, 0, 0}, {100, 12.5, 12.5}, {100, 100, 100}, {100, 250, 100},
               {0, 250, 250}, {100, std::numeric_limits<double>::infinity(), 100},
               {0, std::numeric_limits<double>::infinity(), 0}, {100, -std::numeric_limits<double>::infinity(), 0},
               {100, std::nan(""), 0}};
  for (const Case& c : cases) {
    i.Duration = c.duration;
    EXPECT_EQ(startOf(i, c.start), c.want) << c.duration << " " << c.start;
  }
}

// Compares whole strings, so the order of the keys and the choice of what is left out are fixed as
// well. A plan without a height or tone mapping omits those keys, while videoCopy is written even
// when false.
TEST(PlanJson, Bytes) {
  EXPECT_EQ(*json::encode(Plan{.mode = "direct", .videoCopy = true, .audio = "copy", .reason = "original file, untouched"}),
            R"({"mode":"direct","videoCopy":true,"audio":"copy","reason":"original file, untouched"})");
  // Track 0 must appear: a client that found no audioTrack could not tell that the first track was
  // meant. Leaving it out like a zero height would lose that.
  EXPECT_EQ(*json::encode(Plan{.mode = "direct", .videoCopy = true, .audio = "copy", .reason = "r", .audioTrack = 0}),
            R"({"mode":"direct","videoCopy":true,"audio":"copy","reason":"r","audioTrack":0})");
  EXPECT_EQ(*json::encode(Plan{.mode = "transcode", .audio = "aac", .height = 480, .tonemap = true, .reason = "r"}),
            R"({"mode":"transcode","videoCopy":false,"audio":"aac","height":480,"tonemap":true,"reason":"r"})");
  // The three main lists are written as [] when empty, so a reader can count on finding them; the
  // remaining caps vanish at their defaults.
  EXPECT_EQ(*json::encode(Caps{.video = {"h264"}}), R"({"video":["h264"],"audio":[],"containers":[]})");
  EXPECT_EQ(*json::encode(television()),
            R"({"video":["h264","hevc","hevc10","dv"],"audio":["aac","ac3","eac3"],"containers":["mp4","mkv"],)"
            R"("maxChannels":6,"surround":["ac3","eac3"],"pickTrack":true})");
}

// The client's abilities lie beside its choices in one flat object, yet they land in the nested
// caps. An unknown key is skipped along with its whole value, here an object, so a client may send
// more than is read.
TEST(PlanRequestJson, ReadsTheCapsAndTheChoicesFromOneObject) {
  PlanRequest q;
  ASSERT_TRUE(json::decode(R"({"video":["h264","hevc10"],"audio":["aac"],"containers":["mp4"],"maxChannels":2,)"
                           R"("surround":["ac3"],"pickTrack":true,"stream":"ts","audioIndex":1,"height":720,"level":1,)"
                           R"("start":12.5,"burnSub":3,"bandwidth":5000,"speed":1.5,"unknown":{"x":1}})",
                           q));
  EXPECT_EQ(q.caps.video, (std::vector<std::string>{"h264", "hevc10"}));
  EXPECT_EQ(q.caps.audio, std::vector<std::string>{"aac"});
  EXPECT_EQ(q.caps.containers, std::vector<std::string>{"mp4"});
  EXPECT_EQ(q.caps.maxChannels, 2);
  EXPECT_EQ(q.caps.surround, std::vector<std::string>{"ac3"});
  EXPECT_TRUE(q.caps.pickTrack);
  EXPECT_EQ(q.caps.stream, "ts");
  EXPECT_EQ(q.audioIndex, 1);
  EXPECT_EQ(q.height, 720);
  EXPECT_EQ(q.level, 1);
  EXPECT_EQ(q.start, 12.5);
  EXPECT_EQ(q.burnSub, 3);
  EXPECT_EQ(q.bandwidth, 5000);
  EXPECT_EQ(q.speed, 1.5);

  // An explicit null counts as no subtitle and does not fail the decoding. It has to differ from
  // 0, which would be the first one.
  PlanRequest none;
  ASSERT_TRUE(json::decode(R"({"burnSub":null})", none));
  EXPECT_FALSE(none.burnSub);
}

}  // namespace
}  // namespace vimbrel::stream
