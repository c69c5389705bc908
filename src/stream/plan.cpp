/*
 * Decides how an item reaches a client. decide tests the forms of delivery in a fixed order and
 * returns at the first that applies: direct with a track the client selects, a lower height, a
 * burned subtitle, plain direct, remux, and a conversion as the last resort. choose wraps it: it
 * raises the level for fast speeds, then asks limit whether the connection carries the file and,
 * if not, decides again at level 2. Nothing is kept between calls.
 */
#include "stream/plan.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "base/format.h"
#include "base/text.h"

namespace vimbrel::stream {

namespace {

bool has(const std::vector<std::string>& list, std::string_view token) {
  return std::find(list.begin(), list.end(), token) != list.end();
}

// The audio mode of a converted stream and the words the reason adds for it.
struct AudioMode {
  std::string_view mode;
  std::string note;
};

// The order of the tests matters: copying comes before FLAC, FLAC before Dolby Digital or stereo,
// and AAC is left for the rest. For example, a "dts" track that does not fit, for a client listing
// "ac3" and some surround codec but no "flac", becomes stereo AAC when maxChannels is 2 and Dolby
// Digital when it is 6.
AudioMode audioModeOf(const media::Stream* track, bool trackFits, bool convertAll, const Caps& caps) {
  if (track == nullptr) return {kAudioCopy, ""};
  if (convertAll) return {kAudioAac, ", audio converted to AAC"};
  if ((trackFits && listed(kMp4Audio, track->Codec)) || caps.stream == "mkv") return {kAudioCopy, ""};
  const std::string upper = text::asciiUpper(track->Codec);
  if (has(caps.audio, "flac")) return {kAudioFlac, ", " + upper + " audio sent lossless (FLAC)"};
  if (has(caps.audio, "ac3") && !caps.surround.empty()) {
    if (caps.maxChannels == 2) return {kAudioStereo, ", " + upper + " audio mixed to stereo"};
    return {kAudioDolby, ", " + upper + " audio as Dolby Digital"};
  }
  return {kAudioAac, ", audio converted from " + track->Codec};
}

// The track a client that switches tracks itself plays the file with, when the chosen
// one does not fit: the fitting track of the chosen one's language (any language when it
// has none) with the most channels, the first on a tie; none when that one has fewer
// channels than the chosen track and the client's limit (6 when it names none) allow.
std::optional<int> pickedTrack(const media::Info& item, int chosen, const Caps& caps) {
  // `chosen` must be a valid position; decide makes sure of it by calling only when it found a
  // track.
  const media::Stream& want = item.Audio[static_cast<std::size_t>(chosen)];
  std::optional<int> pick;
  if (audioFits(want, caps)) {
    pick = chosen;
  } else {
    for (std::size_t i = 0; i < item.Audio.size(); ++i) {
      const media::Stream& t = item.Audio[i];
      if (!audioFits(t, caps) || (!want.Lang.empty() && t.Lang != want.Lang)) continue;
      if (!pick || t.Channels > item.Audio[static_cast<std::size_t>(*pick)].Channels) pick = static_cast<int>(i);
    }
  }
  if (!pick) return std::nullopt;
  // With 8 channels wanted and no client limit the floor is 6, so a stereo pick is refused and
  // decide goes on to its other forms. With a limit of 2 the floor is 2 and the same stereo track
  // is accepted.
  const int floor = std::min(want.Channels, caps.maxChannels == 0 ? 6 : caps.maxChannels);
  if (item.Audio[static_cast<std::size_t>(*pick)].Channels < floor) return std::nullopt;
  return pick;
}

}  // namespace

bool audioFits(const media::Stream& track, const Caps& caps) {
  if (!has(caps.audio, track.Codec)) return false;
  if (caps.maxChannels != 0 && track.Channels > caps.maxChannels) return false;
  return track.Channels <= 2 || caps.surround.empty() || has(caps.surround, track.Codec);
}

Plan decide(const media::Info& item, int audio, int height, int level, bool burn, const Caps& caps) {
  // An item without video is judged by a default Stream, so the tests below need no check for its
  // absence.
  const media::Stream video = item.Video.value_or(media::Stream{});
  std::string token = video.Codec + (video.BitDepth > 8 ? "10" : "");
  bool videoFits = level < 2 && has(caps.video, token);
  // A DVOnly video needs "dv" in the list even when its codec token is there; the new token is
  // what the reason shows.
  if (video.DVOnly && !has(caps.video, "dv")) {
    token = "Dolby Vision";
    videoFits = false;
  }
  // A height equal to or above the source's is no downscale: 1080 asked of a 1080-line video
  // changes nothing, 720 does.
  const bool downscale = height >= 1 && height < video.Height;
  const media::Stream* track =
      audio >= 0 && static_cast<std::size_t>(audio) < item.Audio.size() ? &item.Audio[static_cast<std::size_t>(audio)]
                                                                        : nullptr;
  const bool trackFits = track == nullptr || audioFits(*track, caps);
  const bool listedContainer = has(caps.containers, item.Container);
  const bool hdr = !video.HDR.empty();

  if (caps.pickTrack && track != nullptr && videoFits && level == 0 && !downscale && !burn && listedContainer) {
    if (auto pick = pickedTrack(item, audio, caps)) {
      Plan p{.mode = std::string(kDirect), .videoCopy = true, .audio = std::string(kAudioCopy), .audioTrack = pick};
      p.reason = *pick == audio ? "original file, untouched"
                                : "original file, with its " +
                                      text::asciiUpper(item.Audio[static_cast<std::size_t>(*pick)].Codec) + " sound";
      return p;
    }
  }

  const AudioMode a = audioModeOf(track, trackFits, level > 1 || downscale, caps);
  const auto converted = [&](std::string reason) {
    return Plan{.mode = std::string(kTranscode), .audio = std::string(a.mode), .tonemap = hdr, .reason = std::move(reason)};
  };
  if (downscale) {
    Plan p = converted(strf("quality limited to %dp", height));
    p.height = height;
    return p;
  }
  if (burn) return converted("subtitles drawn into the picture" + a.note);
  // This plan names no track for the client to select, so it is given only when the chosen track
  // is the file's default.
  if (videoFits && trackFits && level == 0 && listedContainer && audio == item.DefaultAudio()) {
    return Plan{.mode = std::string(kDirect),
                .videoCopy = true,
                .audio = std::string(kAudioCopy),
                .reason = "original file, untouched"};
  }
  // Level 1 can still end here, since videoFits holds below 2 while both direct forms need level
  // 0.
  if (videoFits && listed(kMp4Video, video.Codec)) {
    return Plan{.mode = std::string(kRemux), .videoCopy = true, .audio = std::string(a.mode), .reason = "original video" + a.note};
  }
  return converted("client cannot decode " + token + a.note);
}

std::optional<Rung> limit(const media::Info& item, std::int64_t bandwidthKbps) {
  // Written as a negation so that a NaN duration is refused along with zero, which the division
  // below could not take.
  if (bandwidthKbps <= 0 || !(item.Duration > 0)) return std::nullopt;
  // A file of 4,500,000,000 bytes lasting 3600 s needs 10000 kbit/s. A bandwidth of 8000 leaves
  // room for 6000, so the 8300 rung is passed over and 720p at 4300 is returned; a bandwidth of
  // 1000 leaves 750, below every rung, and gets the last one.
  const double rate = 8.0 * static_cast<double>(item.Size) / item.Duration / 1000.0;
  const double room = 0.75 * static_cast<double>(bandwidthKbps);
  if (!(room < rate)) return std::nullopt;
  for (const Rung& rung : kLadder) {
    if (rung.kbps <= room) return rung;
  }
  return kLadder.back();
}

// These four values are exact in binary, so plain equality works on parsed numbers.
bool fastSpeed(double speed) { return speed == 1.25 || speed == 1.5 || speed == 1.75 || speed == 2; }

int burnIndex(const std::vector<media::Stream>& subs, std::optional<int> burnSub) {
  if (!burnSub || *burnSub < 0 || static_cast<std::size_t>(*burnSub) >= subs.size()) return -1;
  const auto chosen = static_cast<std::size_t>(*burnSub);
  if (subs[chosen].External || subs[chosen].Text) return -1;
  // External subtitles are not streams of the file, so they are left out of the count: with an
  // embedded text track, an external one and an embedded picture track, position 2 becomes index
  // 1.
  int own = 0;
  for (std::size_t i = 0; i < chosen; ++i) {
    if (!subs[i].External) ++own;
  }
  return own;
}

Choice choose(const media::Info& item, const PlanRequest& request, int burn) {
  const int level = fastSpeed(request.speed) ? std::max(request.level, 1) : request.level;
  Choice c{decide(item, request.audioIndex, request.height, level, burn >= 0, request.caps), std::nullopt};
  const std::optional<Rung> rung = limit(item, request.bandwidth);
  if (rung && request.height == 0) {
    // Level 2 rules out direct and remux. The height is passed as 0 and set afterwards, and the
    // reason is replaced, so the viewer reads about the connection and not about a decoding limit.
    c.plan = decide(item, request.audioIndex, 0, 2, burn >= 0, request.caps);
    c.plan.height = rung->height;
    c.plan.reason = strf("connection carries %d kbit/s: sent at up to %dp", request.bandwidth, rung->height);
    c.limitedTo = rung;
  }
  return c;
}

double startOf(const media::Info& item, double start) {
  // NaN fails this test as well and starts at 0; infinity passes it and becomes the item's end, or
  // 0 when the duration is unknown.
  if (!(start > 0)) return 0;
  if (item.Duration > 0 && start > item.Duration) return item.Duration;
  return std::isfinite(start) ? start : 0;
}

}  // namespace vimbrel::stream
