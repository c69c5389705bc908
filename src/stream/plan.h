// The play decision: what a client can decode (Caps) and asks for (PlanRequest), and how
// the server delivers the item to it (Plan): the file itself ("direct"), the video copied
// into a new container ("remux"), or the video encoded again as H.264 ("transcode").
// The browser page, the television page and friends' servers send the same request and
// read the same answer, so the JSON of these records is a wire format.
//
// Everything here is pure: no input or output, no lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/info.h"
#include "stream/tables.h"

namespace vimbrel::stream {

// What a client can play; every list holds lower-case tokens.
struct Caps {
  // Video codecs as the library names them; "10" appended ("hevc10") means that codec
  // at more than 8 bits too; "dv" means Dolby Vision.
  std::vector<std::string> video;
  std::vector<std::string> audio;       // audio codecs
  std::vector<std::string> containers;  // containers it opens as a file
  int maxChannels = 0;                  // most audio channels it takes; 0 = no limit
  std::vector<std::string> surround;    // codecs it takes with more than two channels
  bool pickTrack = false;               // it can switch to another audio track of a file itself
  std::string stream;                   // container of converted streams: "mkv", "ts", else fragmented MP4
};

template <class F>
void fields(F& f, Caps& x) {
  f("video", x.video);
  f("audio", x.audio);
  f("containers", x.containers);
  f.omitEmpty("maxChannels", x.maxChannels);
  f.omitEmpty("surround", x.surround);
  f.omitEmpty("pickTrack", x.pickTrack);
  f.omitEmpty("stream", x.stream);
}

// The plan request: the client's Caps (their keys at the top level of the same object)
// and its choices.
struct PlanRequest {
  Caps caps;
  int audioIndex = 0;          // position in the item's audio list
  int height = 0;              // highest picture height wanted; 0 = the source's
  int level = 0;               // 0 any delivery; 1 no direct file; 2 or more video and audio converted
  double start = 0;            // seconds
  std::optional<int> burnSub;  // position in the item's subtitle list of a subtitle to draw in
  std::int64_t bandwidth = 0;  // measured kbit/s; 0 = unknown
  double speed = 0;            // playback speed; 1.25, 1.5, 1.75 and 2 are served by conversion
};

template <class F>
void fields(F& f, PlanRequest& x) {
  fields(f, x.caps);
  f("audioIndex", x.audioIndex);
  f("height", x.height);
  f("level", x.level);
  f("start", x.start);
  f("burnSub", x.burnSub);
  f("bandwidth", x.bandwidth);
  f("speed", x.speed);
}

// The modes of delivery and the audio modes of a plan.
inline constexpr std::string_view kDirect = "direct";
inline constexpr std::string_view kRemux = "remux";
inline constexpr std::string_view kTranscode = "transcode";
inline constexpr std::string_view kAudioCopy = "copy";
inline constexpr std::string_view kAudioAac = "aac";         // AAC, stereo or 5.1 after the source
inline constexpr std::string_view kAudioStereo = "aacs";     // AAC mixed to stereo
inline constexpr std::string_view kAudioDolby = "ac3";       // Dolby Digital
inline constexpr std::string_view kAudioFlac = "flac";       // lossless

// The decision.
struct Plan {
  std::string mode;
  bool videoCopy = false;  // the video is sent as it is (direct and remux)
  std::string audio;       // the audio mode
  int height = 0;          // the picture height a conversion is limited to; 0 = none
  bool tonemap = false;    // HDR video is tone-mapped to standard range
  std::string reason;      // one English sentence for the viewer saying why
  std::optional<int> audioTrack;  // direct only: the audio track the client must select

  bool operator==(const Plan&) const = default;
};

template <class F>
void fields(F& f, Plan& x) {
  f("mode", x.mode);
  f("videoCopy", x.videoCopy);
  f("audio", x.audio);
  f.omitEmpty("height", x.height);
  f.omitEmpty("tonemap", x.tonemap);
  f("reason", x.reason);
  f.omitEmpty("audioTrack", x.audioTrack);
}

// Whether the client takes this audio track as it is: its codec is listed, it has no
// more channels than the client takes, and a track of more than two channels is of a
// codec the client takes as surround (any, when it names none).
bool audioFits(const media::Stream& track, const Caps& caps);

// The decision for the item with the audio track at position `audio` (none when not
// below the number of tracks), the requested height, the level, whether a subtitle is
// drawn into the picture, and the client's caps.
Plan decide(const media::Info& item, int audio, int height, int level, bool burn, const Caps& caps);

// The bandwidth cap: the rung to send at when the file's own rate is above three
// quarters of the bandwidth (kbit/s): the first rung at most that, else the last.
// Nothing when the file fits, or the bandwidth or the duration is unknown.
std::optional<Rung> limit(const media::Info& item, std::int64_t bandwidthKbps);

// The speeds served by conversion: exactly 1.25, 1.5, 1.75 and 2.
bool fastSpeed(double speed);

// The position of the subtitle `burnSub` names among the file's own subtitle streams,
// when it names one of the item's subtitle list (`subs`) that is a picture subtitle
// inside the file; -1 otherwise (absent, out of range, a text track or a file of its own).
int burnIndex(const std::vector<media::Stream>& subs, std::optional<int> burnSub);

// A plan with what the bandwidth cap chose, if it chose.
struct Choice {
  Plan plan;
  std::optional<Rung> limitedTo;
};

// The plan for a request whose audio index is not negative, with the burn index found
// by burnIndex: a fast speed asks for a conversion at least; the bandwidth cap, when it
// applies and the request named no height, converts at the rung's height.
Choice choose(const media::Info& item, const PlanRequest& request, int burn);

// Where the stream of a request begins before it is aligned to a keyframe: its start,
// 0 when negative, the item's end when past it.
double startOf(const media::Info& item, double start);

}  // namespace vimbrel::stream
