// The command lines, argument for argument, for each kind of stream.
#include "stream/args.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "proc/proc.h"

namespace vimbrel::stream {
namespace {

// A video stream as the probe would report it, with only the fields the argument builders are
// tested on; the rest keep their defaults. The short form is 8-bit standard range. Setting dvOnly
// together with hdr "dv" is what sends toneMap to libplacebo, while "dv" alone counts as having an
// HDR10 base layer.
media::Stream video(const char* codec, int width, int height, int depth = 8, const char* hdr = "", bool dvOnly = false) {
  media::Stream v;
  v.Codec = codec;
  v.Width = width;
  v.Height = height;
  v.BitDepth = depth;
  v.HDR = hdr;
  v.DVOnly = dvOnly;
  return v;
}

// The index given here equals the track's place in the list passed to item(), and it is the number
// that shows up at the end of "-map 0:a:N".
media::Stream audio(int index, const char* codec, int channels) {
  media::Stream a;
  a.Index = index;
  a.Codec = codec;
  a.Channels = channels;
  return a;
}

// Wraps the streams into a probed file. Container and Duration are the same for every item,
// whatever the path's ending, so differences between the expected lines come from the streams, the
// path and the options.
media::Info item(std::optional<media::Stream> v, std::vector<media::Stream> tracks, const char* path = "/m/film.mkv") {
  media::Info i;
  i.Path = path;
  i.Container = "matroska";
  i.Duration = 120;
  i.Video = std::move(v);
  i.Audio = std::move(tracks);
  return i;
}

// A 1080p H.264 film with a stereo AAC track and a 5.1 AC-3 one.
const media::Info kFilm = item(video("h264", 1920, 1080), {audio(0, "aac", 2), audio(1, "ac3", 6)});
// A 4K HEVC HDR10 film with 5.1 E-AC-3.
const media::Info kHdr = item(video("hevc", 3840, 2160, 10, "hdr10"), {audio(0, "eac3", 6)}, "/m/hdr.mkv");
// Dolby Vision without a base layer.
const media::Info kDolby = item(video("hevc", 3840, 2160, 10, "dv", true), {audio(0, "eac3", 6)}, "/m/dv.mp4");
// Smaller than the 1080 limit, for checking that a picture is not scaled up while the rate cap
// still follows the height asked for.
const media::Info k720 = item(video("h264", 1280, 720), {audio(0, "aac", 2)}, "/m/720.mp4");
// No tracks at all, so the audio map, codec and tempo filter must all drop out, and with them the
// second input of a speed change.
const media::Info kSilent = item(video("h264", 1920, 1080), {}, "/m/silent.mp4");
// No video stream, which has to give "-vn" and leave out every picture argument even when the
// options ask for an encode.
const media::Info kSoundOnly = item(std::nullopt, {audio(0, "flac", 2)}, "/m/song.mka");

// A default Features counts as a tool that can do everything: the expected lines built with it
// contain the initial burst and the libplacebo chain.
const Features kAll{};
// A tool with neither ability. Its HLS lines lose -readrate_initial_burst but keep -readrate, and
// Dolby Vision without a base layer falls back to zscale.
const Features kDebian{.readrateInitialBurst = false, .libplacebo = false};

// Joins with single spaces and adds no quotes, so a whole command line can be compared as one
// readable string, order included. An argument holding a space looks like two here, which is why
// the path test inspects the vector itself.
std::string joined(const std::vector<std::string>& a) {
  std::string out;
  for (const auto& s : a) out += (out.empty() ? "" : " ") + s;
  return out;
}

// Shared by every expected line. -nostdin keeps ffmpeg from reading the terminal or the parent's
// input.
const std::string kHead = "-hide_banner -loglevel error -nostdin";
// A pipe cannot be rewound to fill in an index at the end, so the MP4 is written in fragments: a
// new one at key frames and after 250000 microseconds, a quarter of a second. The part before
// -movflags is the same in all three containers.
const std::string kMp4 =
    "-avoid_negative_ts make_zero -strict experimental -movflags +frag_keyframe+delay_moov+default_base_moof "
    "-frag_duration 250000 -f mp4 pipe:1";
const std::string kTs = "-avoid_negative_ts make_zero -strict experimental -mpegts_flags +resend_headers -f mpegts pipe:1";
// As with MP4, nothing can be patched afterwards; -live 1 makes the muxer write Matroska without
// going back for sizes and duration.
const std::string kMkv = "-avoid_negative_ts make_zero -strict experimental -live 1 -f matroska pipe:1";
const std::string kX264 = "-c:v libx264 -preset veryfast -crf 20";
// Drops subtitles, data streams and chapters. In the progressive lines it stands between the maps
// and the codecs, in the HLS lines after the audio codec, so the expected strings place it by
// hand.
const std::string kNoExtras = "-sn -dn -map_chapters -1";
const std::string kZscale =
    "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,zscale=t=bt709:m=bt709:r=tv,";
const std::string kPlacebo =
    "libplacebo=tonemapping=bt.2390:colorspace=bt709:color_primaries=bt709:color_trc=bt709:range=tv,";

// Options for copied video. The container stays at its default, which gives the fragmented MP4
// ending, and a start of 0 gives no -ss at all. Designated initialisers must follow the order in
// which Opts declares its fields.
Opts copying(std::string audioMode, double start = 0) {
  return Opts{.start = start, .videoCopy = true, .audio = std::move(audioMode)};
}

// Options for encoded video, since videoCopy keeps its default. Height 0 means no height was asked
// for: no rate cap, though a 4K source is still brought down to 1080.
Opts encoding(int height, std::string audioMode = "aac") { return Opts{.audio = std::move(audioMode), .height = height}; }

// Applies a change to its own copy and returns it, so a case can set fields the two helpers above
// don't take, all within one expression, and no case affects another. In the burnSub case, 0
// selects the first subtitle track, [0:s:0]; it does not mean off.
Opts with(Opts o, auto change) {
  change(o);
  return o;
}

// One item and its options, and the command line they give with this encoder and tool.
template <class Options>
struct LineCase {
  const char* label;
  // A reference, so the shared items aren't copied. The one case that builds its item in place is
  // sound as well: brace initialisation of an aggregate extends the temporary's life to that of
  // the array. A constructor or parenthesised initialisation would not do that and would leave the
  // reference dangling.
  const media::Info& item;
  Options opts;
  std::string expected;
  // The last two fields have defaults so that most cases can stop after the expected line. A case
  // that needs other features has to name the encoder first, even when it is libx264.
  const char* encoder = "libx264";
  Features features = kAll;
};
using ArgsCase = LineCase<Opts>;
using HlsCase = LineCase<HlsOpts>;

// Compares complete lines because ffmpeg reads by position: -ss, -itsscale and -hwaccel apply to
// the input that follows them, codecs and filters to the output. The same option on the wrong side
// of -i means something else.
TEST(Args, EachKindOfStreamGivesItsExactCommandLine) {
  const std::string film = "-i /m/film.mkv";
  // Copied video can't be retimed by a filter, so its time stamps are scaled on input: speed 1.5
  // gives 1 / 1.5 = 0.666667. That scale covers the whole input, so the sound comes from a second,
  // unscaled one through atempo, and both seek alike. Filtered sound can't be copied either: it
  // becomes AAC in MP4 and Dolby Digital in Matroska. Encoded video needs one input, with setpts
  // for the picture. Only copied video gets the extra half second: 600 becomes 600.500, while an
  // encode from 12.5 stays 12.500.
  const ArgsCase cases[] = {
      {"remux from 600 s: the start plus half a second before the one input", kFilm, copying("copy", 600),
       kHead + " -ss 600.500 " + film + " -map 0:v:0 -map 0:a:0 " + kNoExtras + " -c:v copy -c:a copy " + kMp4},
      {"remux, the 5.1 track to AAC", kFilm, with(copying("aac"), [](Opts& o) { o.audioIndex = 1; }),
       kHead + " " + film + " -map 0:v:0 -map 0:a:1 " + kNoExtras + " -c:v copy -c:a aac -ac 6 -b:a 384k " + kMp4},
      {"remux into MPEG-TS", kFilm, with(copying("copy"), [](Opts& o) { o.container = "ts"; }),
       kHead + " " + film + " -map 0:v:0 -map 0:a:0 " + kNoExtras + " -c:v copy -c:a copy " + kTs},
      {"copied HEVC is tagged for Apple's players", kHdr, copying("copy"),
       kHead + " -i /m/hdr.mkv -map 0:v:0 -map 0:a:0 " + kNoExtras + " -c:v copy -tag:v hvc1 -c:a copy " + kMp4},
      {"transcode at the source's height: no scale", kFilm, encoding(1080),
       kHead + " " + film + " -map 0:v:0 -vf format=yuv420p -map 0:a:0 " + kNoExtras + " " + kX264 +
           " -maxrate 8M -bufsize 8M -g 60 -c:a aac -ac 2 -b:a 192k " + kMp4},
      {"transcode at 720", kFilm, encoding(720),
       kHead + " " + film + " -map 0:v:0 -vf scale=-2:720,format=yuv420p -map 0:a:0 " + kNoExtras + " " + kX264 +
           " -maxrate 4M -bufsize 4M -g 60 -c:a aac -ac 2 -b:a 192k " + kMp4},
      {"transcode at 480", kFilm, encoding(480),
       kHead + " " + film + " -map 0:v:0 -vf scale=-2:480,format=yuv420p -map 0:a:0 " + kNoExtras + " " + kX264 +
           " -maxrate 1500k -bufsize 1500k -g 60 -c:a aac -ac 2 -b:a 192k " + kMp4},
      {"transcode at 360", kFilm, encoding(360),
       kHead + " " + film + " -map 0:v:0 -vf scale=-2:360,format=yuv420p -map 0:a:0 " + kNoExtras + " " + kX264 +
           " -maxrate 800k -bufsize 800k -g 60 -c:a aac -ac 2 -b:a 192k " + kMp4},
      {"transcode without a height: no rate cap", kFilm, encoding(0),
       kHead + " " + film + " -map 0:v:0 -vf format=yuv420p -map 0:a:0 " + kNoExtras + " " + kX264 +
           " -g 60 -c:a aac -ac 2 -b:a 192k " + kMp4},
      {"1080 asked of a 720 source: no scale, the 1080 cap", k720, encoding(1080),
       kHead + " -i /m/720.mp4 -map 0:v:0 -vf format=yuv420p -map 0:a:0 " + kNoExtras + " " + kX264 +
           " -maxrate 8M -bufsize 8M -g 60 -c:a aac -ac 2 -b:a 192k " + kMp4},
      {"a transcode from 12.5 s starts there exactly", kFilm, with(encoding(0), [](Opts& o) { o.start = 12.5; }),
       kHead + " -ss 12.500 " + film + " -map 0:v:0 -vf format=yuv420p -map 0:a:0 " + kNoExtras + " " + kX264 +
           " -g 60 -c:a aac -ac 2 -b:a 192k " + kMp4},
      {"HDR10 tone-mapped, 4K brought to 1080, 5.1 as Dolby Digital", kHdr,
       with(encoding(0, "ac3"), [](Opts& o) { o.tonemap = true; }),
       kHead + " -i /m/hdr.mkv -map 0:v:0 -vf scale=-2:1080," + kZscale + "format=yuv420p -map 0:a:0 " + kNoExtras +
           " " + kX264 + " -g 60 -c:a ac3 -ac 6 -b:a 640k " + kMp4},
      {"HDR without the tone map asked for", kHdr, encoding(720, "aacs"),
       kHead + " -i /m/hdr.mkv -map 0:v:0 -vf scale=-2:720,format=yuv420p -map 0:a:0 " + kNoExtras + " " + kX264 +
           " -maxrate 4M -bufsize 4M -g 60 -c:a aac -ac 2 -b:a 256k " + kMp4},
      {"Dolby Vision only, with a libplacebo that works", kDolby,
       with(encoding(720, "ac3s"), [](Opts& o) { o.tonemap = true; }),
       kHead + " -i /m/dv.mp4 -map 0:v:0 -vf scale=-2:720," + kPlacebo + "format=yuv420p -map 0:a:0 " + kNoExtras +
           " " + kX264 + " -maxrate 4M -bufsize 4M -g 60 -c:a ac3 -ac 2 -b:a 256k " + kMp4},
      {"Dolby Vision only, where libplacebo cannot run: zscale", kDolby,
       with(encoding(720, "ac3s"), [](Opts& o) { o.tonemap = true; }),
       kHead + " -i /m/dv.mp4 -map 0:v:0 -vf scale=-2:720," + kZscale + "format=yuv420p -map 0:a:0 " + kNoExtras +
           " " + kX264 + " -maxrate 4M -bufsize 4M -g 60 -c:a ac3 -ac 2 -b:a 256k " + kMp4,
       "libx264", kDebian},
      {"the first picture subtitle burnt in at 720", kFilm, with(encoding(720), [](Opts& o) { o.burnSub = 0; }),
       kHead + " " + film +
           " -filter_complex [0:s:0]scale=1920:1080[sub];[0:v:0][sub]overlay=eof_action=pass,scale=-2:720,format=yuv420p[out]"
           " -map [out] -map 0:a:0 " + kNoExtras + " " + kX264 + " -maxrate 4M -bufsize 4M -g 60 -c:a aac -ac 2 -b:a 192k " +
           kMp4},
      {"speed 1.5, copied, MP4: two inputs, the copied sound becomes AAC", kFilm,
       with(copying("copy"), [](Opts& o) { o.speed = 1.5; }),
       kHead + " -itsscale 0.666667 " + film + " " + film + " -map 0:v:0 -map 1:a:0 -af atempo=1.50 " + kNoExtras +
           " -c:v copy -c:a aac -ac 2 -b:a 192k " + kMp4},
      {"speed 1.5, copied, from 100 s: both inputs seek", kFilm,
       with(copying("copy", 100), [](Opts& o) { o.speed = 1.5; }),
       kHead + " -ss 100.500 -itsscale 0.666667 " + film + " -ss 100.500 " + film +
           " -map 0:v:0 -map 1:a:0 -af atempo=1.50 " + kNoExtras + " -c:v copy -c:a aac -ac 2 -b:a 192k " + kMp4},
      {"speed 2, copied, MKV: the copied 5.1 becomes 5.1 Dolby Digital", kFilm,
       with(copying("copy"), [](Opts& o) { o.speed = 2, o.audioIndex = 1, o.container = "mkv"; }),
       kHead + " -itsscale 0.500000 " + film + " " + film + " -map 0:v:0 -map 1:a:1 -af atempo=2.00 " + kNoExtras +
           " -c:v copy -c:a ac3 -ac 6 -b:a 640k " + kMkv},
      {"speed 2, copied, MKV, lossless sound: Dolby Digital too", kFilm,
       with(copying("flac"), [](Opts& o) { o.speed = 2, o.container = "mkv"; }),
       kHead + " -itsscale 0.500000 " + film + " " + film + " -map 0:v:0 -map 1:a:0 -af atempo=2.00 " + kNoExtras +
           " -c:v copy -c:a ac3 -ac 2 -b:a 256k " + kMkv},
      {"speed 1.25, encoded: one input, the picture's time stamps and the sound's tempo", kFilm,
       with(encoding(0), [](Opts& o) { o.speed = 1.25; }),
       kHead + " " + film + " -map 0:v:0 -vf format=yuv420p,setpts=PTS/1.25 -map 0:a:0 -af atempo=1.25 " +
           kNoExtras + " " + kX264 + " -g 60 -c:a aac -ac 2 -b:a 192k " + kMp4},
      {"speed 1.01 is normal speed", kFilm, with(copying("copy"), [](Opts& o) { o.speed = 1.01; }),
       kHead + " " + film + " -map 0:v:0 -map 0:a:0 " + kNoExtras + " -c:v copy -c:a copy " + kMp4},
      {"speed 1.5 without a sound track: one input", kSilent, with(copying("copy"), [](Opts& o) { o.speed = 1.5; }),
       kHead + " -itsscale 0.666667 -i /m/silent.mp4 -map 0:v:0 " + kNoExtras + " -c:v copy " + kMp4},
      {"no audio streams: no audio map, no audio codec", kSilent, encoding(480),
       kHead + " -i /m/silent.mp4 -map 0:v:0 -vf scale=-2:480,format=yuv420p " + kNoExtras + " " + kX264 +
           " -maxrate 1500k -bufsize 1500k -g 60 " + kMp4},
      {"a track past the last: no sound", kFilm, with(copying("copy"), [](Opts& o) { o.audioIndex = 2; }),
       kHead + " " + film + " -map 0:v:0 " + kNoExtras + " -c:v copy " + kMp4},
      {"no video stream: only the sound", kSoundOnly, encoding(0, "flac"),
       kHead + " -i /m/song.mka -vn -map 0:a:0 " + kNoExtras + " -c:a flac -compression_level 2 " + kMp4},
      {"an unknown audio mode is AAC", kFilm, with(copying("dts"), [](Opts& o) { o.audioIndex = 1; }),
       kHead + " " + film + " -map 0:v:0 -map 0:a:1 " + kNoExtras + " -c:v copy -c:a aac -ac 6 -b:a 384k " + kMp4},
      {"a hardware encoder decodes with its hardware", kFilm, encoding(720),
       kHead + " -hwaccel cuda " + film + " -map 0:v:0 -vf scale=-2:720,format=yuv420p -map 0:a:0 " + kNoExtras +
           " -c:v h264_nvenc -preset p5 -tune hq -rc vbr -cq 21 -b:v 0 -maxrate 4M -bufsize 4M -g 60 -c:a aac -ac 2 "
           "-b:a 192k " + kMp4,
       "h264_nvenc"},
      {"the software retry decodes without it", kFilm, with(encoding(720), [](Opts& o) { o.softwareDecode = true; }),
       kHead + " " + film + " -map 0:v:0 -vf scale=-2:720,format=yuv420p -map 0:a:0 " + kNoExtras +
           " -c:v h264_qsv -preset fast -global_quality 21 -maxrate 4M -bufsize 4M -g 60 -c:a aac -ac 2 -b:a 192k " +
           kMp4,
       "h264_qsv"},
      {"copied video never asks for the hardware decoder", kFilm, copying("copy", 5),
       kHead + " -ss 5.500 " + film + " -map 0:v:0 -map 0:a:0 " + kNoExtras + " -c:v copy -c:a copy " + kMp4,
       "h264_amf"},
      {"a relative path cannot read as a protocol", item(video("h264", 640, 360), {}, "pipe:1"), copying("copy"),
       kHead + " -i ./pipe:1 -map 0:v:0 " + kNoExtras + " -c:v copy " + kMp4},
  };
  for (const auto& c : cases) {
    // The label is what identifies a failing case, as several lines differ in a single argument.
    EXPECT_EQ(joined(args(c.item, c.opts, c.encoder, c.features)), c.expected) << c.label;
  }
}

// The arguments go to the tool as a list, not through a shell, so the semicolon, the $(id), the
// space and the newline must arrive untouched, with no quoting or escaping added.
TEST(Args, APathIsOneArgumentWhateverItHolds) {
  const media::Info odd = item(video("h264", 640, 360), {audio(0, "aac", 2)}, "/m/-x;|$(id)\n two.mkv");
  const auto a = args(odd, copying("copy"), "libx264", kAll);
  const auto at = std::find(a.begin(), a.end(), "-i");
  // Must stop the test here: without an -i the next line would read past the end of the vector.
  ASSERT_NE(at, a.end());
  EXPECT_EQ(*(at + 1), "/m/-x;|$(id)\n two.mkv");
}

// The tool runner whitelists the protocols in front of each input, the second input of
// a speed change too.
TEST(Args, TheRunnerConfinesEveryInput) {
  // Starting at 30 and at speed 2 gives two inputs, each with options of its own. The whitelist is
  // an input option too and holds only for the next -i, so one at the front would leave the second
  // input without it.
  const auto confined = proc::confine("ffmpeg", args(kFilm, with(copying("copy", 30), [](Opts& o) { o.speed = 2; }),
                                                     "libx264", kAll));
  EXPECT_EQ(joined(confined), kHead + " -ss 30.500 -itsscale 0.500000 -protocol_whitelist file,pipe -i /m/film.mkv "
                                      "-ss 30.500 -protocol_whitelist file,pipe -i /m/film.mkv -map 0:v:0 -map 1:a:0 "
                                      "-af atempo=2.00 " + kNoExtras + " -c:v copy -c:a aac -ac 2 -b:a 192k " + kMp4);
}

// An HLS run starts at a segment, not at a time. With segments of two seconds, first = 5 gives -ss
// 10 to seek, -output_ts_offset 10 to keep the time stamps on the film's clock, and -start_number
// 5 for the file names. Segment 0 has no -ss. The sound is stereo AAC even from a 5.1 track, and
// HDR is tone-mapped without being asked.
TEST(HlsArgs, EachRunGivesItsExactCommandLine) {
  // Segments can only be cut at key frames, so these lines force one every two seconds, in step
  // with -hls_time, instead of using -g 60. With temp_file a segment is written under another name
  // and renamed when complete, so one that exists under its own name can be read.
  const std::string hls = "-f hls -hls_time 2 -hls_list_size 0 -hls_segment_type mpegts -hls_flags temp_file";
  // Expected for the folder both with and without a closing slash; the second case passes
  // "/d/hls/7-1/" and must not give a double slash.
  const std::string into = "-hls_segment_filename /d/hls/7-1/%d.ts /d/hls/7-1/ffmpeg.m3u8";
  const HlsCase cases[] = {
      {"from the start, with the initial burst", kFilm, {.audio = 0, .height = 720, .first = 0, .folder = "/d/hls/7-1"},
       kHead + " -readrate 2 -readrate_initial_burst 24 -i /m/film.mkv -map 0:v:0 -vf scale=-2:720,format=yuv420p "
               "-map 0:a:0 -c:a aac -ac 2 -b:a 192k " + kNoExtras + " " + kX264 +
           " -maxrate 4M -bufsize 4M -force_key_frames expr:gte(t,n_forced*2) -output_ts_offset 0 " + hls +
           " -start_number 0 " + into},
      {"a tool without the burst: left out; from segment 5", kFilm,
       {.audio = 1, .height = 360, .first = 5, .folder = "/d/hls/7-1/"},
       kHead + " -readrate 2 -ss 10 -i /m/film.mkv -map 0:v:0 -vf scale=-2:360,format=yuv420p "
               "-map 0:a:1 -c:a aac -ac 2 -b:a 192k " + kNoExtras + " " + kX264 +
           " -maxrate 800k -bufsize 800k -force_key_frames expr:gte(t,n_forced*2) -output_ts_offset 10 " + hls +
           " -start_number 5 " + into,
       "libx264", kDebian},
      {"HDR is always tone-mapped; NVIDIA forces IDR frames", kHdr,
       {.audio = 0, .height = 1080, .first = 1, .folder = "/d/hls/7-1"},
       kHead + " -hwaccel cuda -readrate 2 -readrate_initial_burst 24 -ss 2 -i /m/hdr.mkv -map 0:v:0 -vf scale=-2:1080," +
           kZscale + "format=yuv420p -map 0:a:0 -c:a aac -ac 2 -b:a 192k " + kNoExtras +
           " -c:v h264_nvenc -preset p5 -tune hq -rc vbr -cq 21 -b:v 0 -forced-idr 1 -maxrate 8M -bufsize 8M "
           "-force_key_frames expr:gte(t,n_forced*2) -output_ts_offset 2 " + hls + " -start_number 1 " + into,
       "h264_nvenc"},
      {"Dolby Vision without libplacebo; software decoding; no sound; the source's height", kDolby,
       {.audio = 3, .height = 0, .software = true, .first = 0, .folder = "/d/hls/7-1"},
       kHead + " -readrate 2 -i /m/dv.mp4 -map 0:v:0 -vf scale=-2:1080," + kZscale + "format=yuv420p " + kNoExtras +
           " -c:v h264_qsv -preset fast -global_quality 21 -force_key_frames expr:gte(t,n_forced*2) "
           "-output_ts_offset 0 " + hls + " -start_number 0 " + into,
       "h264_qsv", kDebian},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(joined(hlsArgs(c.item, c.opts, c.encoder, c.features)), c.expected) << c.label;
  }
}

// The two functions must agree on what they know. A name with no arguments of its own, such as
// h264_vaapi or the empty one, gets the software encoder, and the empty decoder then means that no
// -hwaccel is written.
TEST(Encoding, EncoderArgumentsAndTheirDecoders) {
  const struct {
    const char* encoder;
    const char* args;
    const char* decoder;
  } cases[] = {
      {"h264_nvenc", "-c:v h264_nvenc -preset p5 -tune hq -rc vbr -cq 21 -b:v 0", "cuda"},
      {"h264_qsv", "-c:v h264_qsv -preset fast -global_quality 21", "qsv"},
      {"h264_amf", "-c:v h264_amf -quality balanced -rc cqp -qp_i 21 -qp_p 23", "d3d11va"},
      {"libx264", "-c:v libx264 -preset veryfast -crf 20", ""},
      {"h264_vaapi", "-c:v libx264 -preset veryfast -crf 20", ""},
      {"", "-c:v libx264 -preset veryfast -crf 20", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(joined(encoderArgs(c.encoder)), c.args) << c.encoder;
    EXPECT_EQ(decoderFor(c.encoder), c.decoder) << c.encoder;
  }
}

// The upper bound of each step is inclusive: 360 still gets 800k and 361 already 1500k, and
// everything tested above 720 gets 8M. The height is the one asked for, not the one that comes
// out, so 1080 asked of a 720 source is capped at 8M.
TEST(Encoding, RateCapsFollowTheHeight) {
  const std::pair<int, const char*> cases[] = {{0, ""},       {1, "800k"},   {360, "800k"}, {361, "1500k"},
                                               {480, "1500k"}, {481, "4M"},  {720, "4M"},   {721, "8M"},
                                               {1080, "8M"},   {2160, "8M"}};
  for (const auto& [height, rate] : cases) EXPECT_EQ(maxRate(height), rate) << height;
}

// The picture is fitted into a 16:9 box of the limit's height, then truncated and made even, as
// yuv420p needs. For 1280x720 at 480 the box is 853.33 wide, and 853.33 / 1280 x 720 is 480 on
// paper; a rounding error just below that would truncate to 479 and end at 478. For 854x480 at 360
// the result is 640 / 854 x 480 = 359.7, so 359, then 358.
TEST(Encoding, TargetHeightsAreWholeEvenAndNeverWiderThanSixteenByNine) {
  const struct {
    int width, height, limit, expected;
  } cases[] = {
      {1920, 1080, 720, 720},
      {1280, 720, 480, 480},   // floating point: not 478
      {1280, 720, 360, 360},
      {1280, 720, 1080, 720},  // never above the source
      {1920, 804, 720, 536},   // 2.39:1: the width limits it (720 x 16 / 9 / 1920)
      {1920, 1080, 0, 1080},   // no limit is 1080
      {3840, 2160, -1, 1080},
      {1440, 1080, 720, 720},  // 4:3: the height limits it
      {1080, 1920, 720, 720},  // upright
      {854, 480, 360, 358},    // 359.7: truncated, then even
      {0, 0, 480, 480},        // size unknown
      {0, 1080, 720, 720},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(targetHeight(video("h264", c.width, c.height), c.limit), c.expected)
        << c.width << "x" << c.height << " at " << c.limit;
  }
}

// The kind of HDR chooses the chain; the tool's features matter only for Dolby Vision without a
// base layer, which zscale can still take when libplacebo won't run.
TEST(Encoding, ToneMapsByHdrKindAndWhatTheToolCanDo) {
  const struct {
    media::Stream v;
    Features f;
    std::string expected;
  } cases[] = {
      {video("hevc", 3840, 2160, 10), kAll, ""},
      {video("hevc", 3840, 2160, 10, "hdr10"), kAll, kZscale},
      {video("hevc", 3840, 2160, 10, "hlg"), kAll, kZscale},
      {video("hevc", 3840, 2160, 10, "dv"), kAll, kZscale},  // with an HDR10 base layer
      {video("hevc", 3840, 2160, 10, "dv", true), kAll, kPlacebo},
      {video("hevc", 3840, 2160, 10, "dv", true), kDebian, kZscale},
  };
  for (const auto& c : cases) EXPECT_EQ(toneMap(c.v, c.f), c.expected) << c.v.HDR << c.v.DVOnly << c.f.libplacebo;
  // Here the limit 0 stands for 1080, so the 2160 source is scaled, and with the tone map off its
  // HDR adds nothing to the chain.
  EXPECT_EQ(pictureChain(video("hevc", 3840, 2160, 10, "hdr10"), 0, false, kAll), "scale=-2:1080,format=yuv420p");
  // The reverse: the tone map is on but the picture is standard range, and 360 is below the limit
  // of 720, so only the pixel format is left.
  EXPECT_EQ(pictureChain(video("h264", 640, 360), 720, true, kAll), "format=yuv420p");
}

// A rung is dropped when its picture would be no smaller than the previous one. For 1280x720 the
// 1080 rung already gives 720 lines, so the 720 rung goes and 480 follows. For 1920x804 the 480
// rung fits 853.33 / 1920 x 804 = 357.3 lines, made even as 356, and the width follows from that:
// 356 x 1920 / 804 = 850. The first rung remains however small the source is, so the list isn't
// empty.
TEST(Variants, EachRungSmallerThanTheOneBefore) {
  const struct {
    const char* label;
    std::optional<media::Stream> v;
    std::vector<Variant> expected;
  } cases[] = {
      {"1080p: every rung", video("h264", 1920, 1080),
       {{1080, 8300, 1920, 1080}, {720, 4300, 1280, 720}, {480, 1700, 852, 480}, {360, 1000, 640, 360}}},
      {"720p: the top rung keeps its label at the source's size", video("h264", 1280, 720),
       {{1080, 8300, 1280, 720}, {480, 1700, 852, 480}, {360, 1000, 640, 360}}},
      {"2.39:1", video("h264", 1920, 804),
       {{1080, 8300, 1920, 804}, {720, 4300, 1280, 536}, {480, 1700, 850, 356}, {360, 1000, 640, 268}}},
      {"below every rung: one", video("h264", 320, 240), {{1080, 8300, 320, 240}}},
      {"size unknown: 16:9 pictures", video("h264", 0, 0),
       {{1080, 8300, 1920, 1080}, {720, 4300, 1280, 720}, {480, 1700, 853, 480}, {360, 1000, 640, 360}}},
  };
  for (const auto& c : cases) EXPECT_EQ(variants(item(c.v, {})), c.expected) << c.label;
}

// Rounds up: 3601 / 2 = 1800.5 gives 1801, and 4.001 needs a third segment for its last
// millisecond. Zero, negative and unknown lengths still give one. NaN compares false with
// everything, so a plain "duration <= 0" would let it through, and 1e30 must be limited before the
// conversion, since turning a double that doesn't fit into an int is undefined.
TEST(Segments, TwoSecondsEachTheLastWhatIsLeftAtLeastOne) {
  const struct {
    double duration;
    int count;
  } cases[] = {{3601, 1801}, {4, 2}, {4.001, 3}, {0.05, 1}, {0, 1}, {-5, 1}, {std::nan(""), 1},
               {1e30, std::numeric_limits<int>::max()}};
  for (const auto& c : cases) EXPECT_EQ(segmentCount(c.duration), c.count) << c.duration;
}

// Speeds of 0 and 1.01 count as normal, so the sound can still be copied and no second input is
// opened. At the top a little slack is allowed: 2.01 is converted, while 2.02 is out of range and
// is treated as normal speed.
TEST(Opts, FastIsAConvertedSpeed) {
  const std::pair<double, bool> cases[] = {{0, false},   {1, false},   {1.01, false}, {1.25, true},
                                           {1.5, true},  {2, true},    {2.01, true},  {2.02, false}};
  // The braces work inside the macro only because they hold a single field; the preprocessor would
  // take a comma between two fields for the end of the argument.
  for (const auto& [speed, fast] : cases) EXPECT_EQ(Opts{.speed = speed}.fast(), fast) << speed;
}

}  // namespace
}  // namespace vimbrel::stream
