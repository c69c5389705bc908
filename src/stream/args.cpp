/*
 * Builds the ffmpeg argument lists for the two ways of playing an item, and the numbers that go
 * with them. args makes one progressive stream to standard output, with copied or encoded video;
 * hlsArgs makes a run of numbered segment files in a folder, always encoded. Both take their
 * picture filters from pictureChain and their encoder settings from encoderArgs and rateCap. Order
 * matters throughout: ffmpeg applies an option to the next input or output named after it, so
 * input options must stand before their "-i" and the output's name comes last.
 */
#include "stream/args.h"

#include <cmath>
#include <filesystem>
#include <limits>

#include "base/format.h"
#include "proc/input_name.h"
#include "stream/tables.h"

namespace vimbrel::stream {

namespace {

using Args = std::vector<std::string>;

// The views may point into strings made just for the call, such as strf results; each is copied
// into the list before those strings go away.
void add(Args& a, std::initializer_list<std::string_view> more) {
  for (auto s : more) a.emplace_back(s);
}

void add(Args& a, const Args& more) { a.insert(a.end(), more.begin(), more.end()); }

// Dolby Vision without a base layer: libplacebo reads its own colour model.
constexpr std::string_view kPlaceboToneMap =
    "libplacebo=tonemapping=bt.2390:colorspace=bt709:color_primaries=bt709:color_trc=bt709:range=tv,";
// An item without video gets one shared empty stream, so callers can read sizes and HDR marks
// without a test. It is static because a reference to it is returned.
const media::Stream& videoOf(const media::Info& item) {
  static const media::Stream none;
  return item.Video ? *item.Video : none;
}

// A negative position, or one past the last track, means no sound is mapped. args indexes
// item.Audio only after this test.
bool hasTrack(const media::Info& item, int position) {
  return position >= 0 && static_cast<std::size_t>(position) < item.Audio.size();
}

std::string joined(const std::string& folder, std::string_view name) {
  return (std::filesystem::path(folder) / name).string();
}

// The container's part of a progressive stream, always to standard output.
void container(Args& a, std::string_view name) {
  // Time stamps are shifted to begin at zero, and codecs that ffmpeg marks experimental are
  // allowed.
  add(a, {"-avoid_negative_ts", "make_zero", "-strict", "experimental"});
  if (name == "ts") {
    add(a, {"-mpegts_flags", "+resend_headers", "-f", "mpegts", "pipe:1"});
  } else if (name == "mkv") {
    add(a, {"-live", "1", "-f", "matroska", "pipe:1"});
  } else {
    // A pipe cannot be rewound to write an MP4 index at the end, so the file is made of fragments
    // that can be played as they arrive. The duration is in microseconds: 250000 is a quarter of a
    // second.
    add(a, {"-movflags", "+frag_keyframe+delay_moov+default_base_moof", "-frag_duration", "250000", "-f", "mp4",
            "pipe:1"});
  }
}

// The audio codec of a progressive stream for the mode and the mapped track.
void audioCodec(Args& a, std::string mode, const media::Stream& track, const Opts& o) {
  // Sound that goes through the tempo filter cannot be copied.
  if (o.fast() && (mode == "copy" || mode == "flac")) mode = o.container == "ts" || o.container == "mkv" ? "ac3" : "aac";
  if (mode == "ac3" || mode == "ac3s") {
    // "ac3" keeps surround only from six channels up, so an eight-channel track becomes six and a
    // five-channel one stereo. "ac3s" is always stereo.
    const bool six = mode == "ac3" && track.Channels > 5;
    add(a, {"-c:a", "ac3", "-ac", six ? "6" : "2", "-b:a", six ? "640k" : "256k"});
  } else if (mode == "copy") {
    add(a, {"-c:a", "copy"});
  } else if (mode == "flac") {
    add(a, {"-c:a", "flac", "-compression_level", "2"});
  } else if (mode == "aacs") {
    add(a, {"-c:a", "aac", "-ac", "2", "-b:a", "256k"});
  } else if (track.Channels < 6) {
    add(a, {"-c:a", "aac", "-ac", "2", "-b:a", "192k"});
  } else {
    add(a, {"-c:a", "aac", "-ac", "6", "-b:a", "384k"});
  }
}

// Height 0 sets no cap; maxRate would give an empty string, which ffmpeg could not take as a
// value. The buffer equals the rate, so it holds one second at the cap.
void rateCap(Args& a, int height) {
  if (height == 0) return;
  const std::string r = maxRate(height);
  add(a, {"-maxrate", r, "-bufsize", r});
}

}  // namespace

// The hardware decoder that goes with an encoder. Empty for others, and then no "-hwaccel" is
// passed.
std::string_view decoderFor(std::string_view encoder) {
  if (encoder == "h264_nvenc") return "cuda";
  if (encoder == "h264_qsv") return "qsv";
  if (encoder == "h264_amf") return "d3d11va";
  return {};
}

// Each encoder is steered by a quality level rather than a target bit rate; rateCap adds the upper
// bound. A name that is not listed falls back to libx264 in software.
std::vector<std::string> encoderArgs(std::string_view encoder) {
  if (encoder == "h264_nvenc") {
    return {"-c:v", "h264_nvenc", "-preset", "p5", "-tune", "hq", "-rc", "vbr", "-cq", "21", "-b:v", "0"};
  }
  if (encoder == "h264_qsv") return {"-c:v", "h264_qsv", "-preset", "fast", "-global_quality", "21"};
  if (encoder == "h264_amf") {
    return {"-c:v", "h264_amf", "-quality", "balanced", "-rc", "cqp", "-qp_i", "21", "-qp_p", "23"};
  }
  return {"-c:v", "libx264", "-preset", "veryfast", "-crf", "20"};
}

// The bounds are inclusive: 480 gives "1500k", 481 already "4M", and anything over 720 "8M".
std::string maxRate(int height) {
  if (height == 0) return {};
  if (height <= 360) return "800k";
  if (height <= 480) return "1500k";
  if (height <= 720) return "4M";
  return "8M";
}

// Fits the picture into a 16:9 box of the limit's height without ever enlarging it. A 3840x1600
// film at 1080 has factors 0.675 by height and 0.5 by width; the smaller wins and gives 800.
int targetHeight(const media::Stream& video, int limit) {
  if (limit < 1) limit = 1080;
  // Floating point throughout: a 1280x720 source at 480 must give 480, not 478.
  double factor = 1;
  if (video.Height > 0) factor = std::min(1.0, static_cast<double>(limit) / video.Height);
  if (video.Width > 0) factor = std::min(factor, (limit * 16.0 / 9.0) / video.Width);
  // With an unknown height the limit stands in for it.
  const double height = video.Height > 0 ? video.Height * factor : limit * factor;
  const int whole = static_cast<int>(height);
  // Rounded down to an even number, which yuv420p needs: 405 becomes 404.
  return whole - whole % 2;
}

// Empty for a standard-range picture. Dolby Vision without a base layer takes the zscale chain
// when libplacebo is not there.
std::string toneMap(const media::Stream& video, const Features& features) {
  if (video.HDR.empty() && !video.DVOnly) return {};
  if (video.DVOnly && features.libplacebo) return std::string(kPlaceboToneMap);
  return std::string(kZscaleToneMap);
}

std::string pictureChain(const media::Stream& video, int height, bool tonemap, const Features& features) {
  std::string chain;
  const int target = targetHeight(video, height);
  // Scaling comes before tone mapping, so the costlier step works on fewer pixels. The -2 lets
  // ffmpeg choose an even width that keeps the shape. An unknown height of 0 is never above the
  // target, so no scaling is added.
  if (target < video.Height) chain += strf("scale=-2:%d,", target);
  if (tonemap) chain += toneMap(video, features);
  return chain + "format=yuv420p";
}

// The parts follow ffmpeg's order: inputs with their options, the mapped tracks with their
// filters, the codecs, then the container with the output.
std::vector<std::string> args(const media::Info& item, const Opts& o, std::string_view encoder,
                              const Features& features) {
  const media::Stream& video = videoOf(item);
  const bool copy = o.videoCopy;
  const bool mapsAudio = hasTrack(item, o.audioIndex);
  // Copied video is slowed by its time stamps; the sound then comes from a second input
  // at normal timing, through the tempo filter.
  const bool twoInputs = o.fast() && copy && mapsAudio;
  // Copied video starts at the keyframe at or before the start; half a second more keeps
  // the sound from starting before the picture.
  const double copyStart = o.start + 0.5;

  Args a{"-hide_banner", "-loglevel", "error", "-nostdin"};
  if (const auto decoder = decoderFor(encoder); !copy && !o.softwareDecode && !decoder.empty()) {
    add(a, {"-hwaccel", decoder});
  }
  // Given before "-i", so ffmpeg seeks in the input. A start of 10 becomes 10.500 for copied video
  // and 10.000 for encoded; at 0 there is no seek and no added half second.
  if (o.start > 0) add(a, {"-ss", strf("%.3f", copy ? copyStart : o.start)});
  // Copied packets pass through no filter, so the speed is set on the input's time stamps: 1.5
  // gives 0.666667. It applies to the next input only, which leaves the second one at normal
  // timing.
  if (o.fast() && copy) add(a, {"-itsscale", strf("%.6f", 1 / o.speed)});
  add(a, {"-i", proc::inputName(item.Path)});
  if (twoInputs) {
    if (o.start > 0) add(a, {"-ss", strf("%.3f", copyStart)});
    add(a, {"-i", proc::inputName(item.Path)});
  }

  if (!item.Video) {
    a.emplace_back("-vn");
  } else if (copy) {
    add(a, {"-map", "0:v:0"});
  } else {
    std::string chain = pictureChain(video, o.height, o.tonemap, features);
    if (o.fast()) chain += strf(",setpts=PTS/%.2f", o.speed);
    if (o.burnSub < 0) {
      add(a, {"-map", "0:v:0", "-vf", chain});
    } else {
      // The subtitle is stretched to the source's size and laid on before the chain, so it is
      // scaled, tone-mapped and sped up together with the picture. With eof_action=pass the
      // picture goes on after the last subtitle.
      add(a, {"-filter_complex",
              strf("[0:s:%d]scale=%d:%d[sub];[0:v:0][sub]overlay=eof_action=pass,%s[out]", o.burnSub, video.Width,
                   video.Height, chain),
              "-map", "[out]"});
    }
  }

  if (mapsAudio) {
    // The track position is the same in both inputs, as they are the same file; only the input
    // number differs.
    add(a, {"-map", strf("%d:a:%d", twoInputs ? 1 : 0, o.audioIndex)});
    if (o.fast()) add(a, {"-af", strf("atempo=%.2f", o.speed)});
  }
  add(a, {"-sn", "-dn", "-map_chapters", "-1"});

  if (!item.Video) {
    // Nothing to encode.
  } else if (copy) {
    add(a, {"-c:v", "copy"});
    // Apple's players play HEVC in MP4 only under this tag.
    if (video.Codec == "hevc") add(a, {"-tag:v", "hvc1"});
  } else {
    add(a, encoderArgs(encoder));
    rateCap(a, o.height);
    add(a, {"-g", "60"});
  }
  if (mapsAudio) audioCodec(a, o.audio, item.Audio[static_cast<std::size_t>(o.audioIndex)], o);
  container(a, o.container);
  return a;
}

std::vector<std::string> hlsArgs(const media::Info& item, const HlsOpts& o, std::string_view encoder,
                                 const Features& features) {
  const media::Stream& video = videoOf(item);
  // Where this run begins on the item's timeline, in seconds; a run can start at any segment.
  const int offset = o.first * kSegmentSeconds;

  Args a{"-hide_banner", "-loglevel", "error", "-nostdin"};
  if (const auto decoder = decoderFor(encoder); !o.software && !decoder.empty()) add(a, {"-hwaccel", decoder});
  // Twice real time keeps a run a few segments ahead of the viewer without taking the
  // whole computer; the burst, where the tool has it, fills the player's buffer first.
  add(a, {"-readrate", "2"});
  if (features.readrateInitialBurst) add(a, {"-readrate_initial_burst", "24"});
  if (offset > 0) add(a, {"-ss", strf("%d", offset)});
  add(a, {"-i", proc::inputName(item.Path)});
  if (item.Video) {
    add(a, {"-map", "0:v:0", "-vf", pictureChain(video, o.height, !video.HDR.empty() || video.DVOnly, features)});
  } else {
    a.emplace_back("-vn");
  }
  if (hasTrack(item, o.audio)) add(a, {"-map", strf("0:a:%d", o.audio), "-c:a", "aac", "-ac", "2", "-b:a", "192k"});
  add(a, {"-sn", "-dn", "-map_chapters", "-1"});
  if (item.Video) {
    add(a, encoderArgs(encoder));
    // Makes the key frames forced below IDR frames, at which a segment can be cut and decoded on
    // its own.
    if (encoder == "h264_nvenc") add(a, {"-forced-idr", "1"});
    rateCap(a, o.height);
    // n_forced counts the key frames forced so far, so one falls at 0, at one segment length, at
    // two and so on. Without them the cuts would wait for the encoder's own key frames and drift
    // from the segment numbers.
    add(a, {"-force_key_frames", strf("expr:gte(t,n_forced*%d)", kSegmentSeconds)});
  }
  // After the seek the time stamps start near zero, so the offset puts them back on the item's
  // timeline. Together with the start number this gives a segment the same name and time whichever
  // run makes it. With temp_file a segment gets its final name only once it is complete.
  add(a, {"-output_ts_offset", strf("%d", offset), "-f", "hls", "-hls_time", strf("%d", kSegmentSeconds),
          "-hls_list_size", "0", "-hls_segment_type", "mpegts", "-hls_flags", "temp_file", "-start_number",
          strf("%d", o.first), "-hls_segment_filename", joined(o.folder, "%d.ts"), joined(o.folder, "ffmpeg.m3u8")});
  return a;
}

int segmentCount(double duration) {
  const double count = std::ceil(duration / kSegmentSeconds);
  // A duration too long for an int is no real item's: it is held to the largest count.
  if (!(count >= 1)) return 1;
  if (count >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  return static_cast<int>(count);
}

std::vector<Variant> variants(const media::Info& item) {
  const media::Stream& video = videoOf(item);
  std::vector<Variant> out;
  for (const Rung& rung : kLadder) {
    const int h = targetHeight(video, rung.height);
    // A rung that comes out no smaller than the last one kept adds nothing. For a 1280x720 source,
    // rungs of 1080 and 720 both give 720, and the second is dropped. The first rung is always
    // kept, so the list is not empty for a small source.
    if (!out.empty() && h >= out.back().h) continue;
    int w = 0;
    if (video.Width > 0 && video.Height > 0) {
      // The width follows the source's shape at the reached height, rounded down to even: 1920x800
      // at a 720 rung gives h = 532, then 1276.8, so 1276.
      w = static_cast<int>(static_cast<double>(video.Width) * h / video.Height);
      w -= w % 2;
    } else {
      w = static_cast<int>(h * 16.0 / 9.0);
    }
    out.push_back({rung.height, rung.kbps, w, h});
  }
  return out;
}

}  // namespace vimbrel::stream
