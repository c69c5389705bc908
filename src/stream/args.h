// FFmpeg's command lines for a play decision: the progressive stream (one run piped to
// the client), the HLS run (2-second segments into a folder) and the rungs of the HLS
// master playlist. Pure: the encoder chosen (encoder.h) and what the FFmpeg at hand can
// do (features.h) are parameters, so the same item and options always give the same
// arguments. The tool runner puts "-protocol_whitelist" "file,pipe" in front of every
// "-i" itself; these lists never hold it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "media/info.h"

namespace vimbrel::stream {

// What the FFmpeg at hand can do beyond what every build of it does. The defaults are a
// build that can do everything asked of it; features.h learns the truth of the one here.
struct Features {
  // "-readrate_initial_burst" (newer builds): HLS runs start with a burst before they
  // read at twice real time.
  bool readrateInitialBurst = true;
  // libplacebo can tone-map here (it needs a GPU device): Dolby Vision without a base
  // layer is tone-mapped with it, else with zscale and tonemap.
  bool libplacebo = true;

  bool operator==(const Features&) const = default;
};

// The options of one progressive stream, read from the stream address's query.
struct Opts {
  double start = 0;          // seconds: where the stream begins
  int audioIndex = 0;        // the audio track: its position in the item's audio list
  bool videoCopy = false;    // copy the video instead of encoding it
  std::string audio;         // "copy", "aac", "aacs", "ac3", "ac3s", "flac"; anything else is "aac"
  int height = 0;            // the height limit of an encoded picture; 0 = the source's
  bool tonemap = false;      // tone-map HDR to standard range
  int burnSub = -1;          // the picture subtitle drawn in: its position among the file's own; -1 = none
  bool softwareDecode = false;  // decode without hardware help
  std::string container;     // "ts", "mkv", or "" for fragmented MP4
  double speed = 0;          // playback speed; 0 = normal

  // A speed the conversion serves (1.25 to 2).
  bool fast() const { return speed > 1.01 && speed <= 2.01; }

  bool operator==(const Opts&) const = default;
};

// One HLS rung fitted to a source: the ladder's label and rate, and the picture it makes.
struct Variant {
  int height = 0;  // the rung's label (its ladder height)
  int kbps = 0;
  int w = 0;
  int h = 0;

  bool operator==(const Variant&) const = default;
};

// The options of one HLS run.
struct HlsOpts {
  int audio = 0;          // the audio track's position; no sound when there is no such track
  int height = 0;         // the rung's height; 0 = the source's
  bool software = false;  // decode without hardware help
  int first = 0;          // the number of the first segment to make
  std::string folder;     // where the segments and the run's playlist go
};

// The length of one HLS segment, in seconds.
inline constexpr int kSegmentSeconds = 2;

// How many HLS segments an item of this duration has: segment n covers 2n to 2n + 2
// seconds, the last one what is left; at least one.
int segmentCount(double duration);

// The hardware decoder that goes with an encoder ("cuda", "qsv", "d3d11va"), or "".
std::string_view decoderFor(std::string_view encoder);
// The encoder's own arguments, from "-c:v" on; libx264's for any encoder it does not know.
std::vector<std::string> encoderArgs(std::string_view encoder);
// The rate cap for a height limit ("800k" ... "8M"); "" for 0 (no limit).
std::string maxRate(int height);
// The height an encoded picture gets for a height limit (1080 when below 1): never above
// the source, never wider than 16:9 at the limit, whole and even.
int targetHeight(const media::Stream& video, int limit);
// The tone map of HDR10 and HLG (and of Dolby Vision where libplacebo cannot run), each
// filter followed by ",": linear light, then the Hable curve, back to BT.709. The pixel
// format goes after it. Thumbnails use it for every HDR kind.
inline constexpr std::string_view kZscaleToneMap =
    "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,zscale=t=bt709:m=bt709:r=tv,";

// The tone-mapping filters that go ahead of the pixel format (each followed by ","), or
// "" for a video without an HDR kind.
std::string toneMap(const media::Stream& video, const Features& features);
// The picture chain: the scale (only when it makes the picture smaller), the tone map
// when asked for, then "format=yuv420p".
std::string pictureChain(const media::Stream& video, int height, bool tonemap, const Features& features);

// The arguments of a progressive stream of the item to standard output ("pipe:1").
std::vector<std::string> args(const media::Info& item, const Opts& o, std::string_view encoder,
                              const Features& features);
// The arguments of an HLS run writing segments first, first + 1, ... into o.folder.
std::vector<std::string> hlsArgs(const media::Info& item, const HlsOpts& o, std::string_view encoder,
                                 const Features& features);
// The ladder's rungs that fit the source, for the master playlist: each one smaller than
// the one before, the first always.
std::vector<Variant> variants(const media::Info& item);

}  // namespace vimbrel::stream
