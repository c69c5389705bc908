// The keyframe question of a plan that copies the video: a copied stream can only begin
// at a keyframe, so its start moves back to the last video keyframe at or before the
// time asked for. FFprobe answers it from the packets of the file's first video stream.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vimbrel::stream {

// How long both FFprobe runs of one question may take together.
inline constexpr std::chrono::milliseconds kKeyframeTimeLimit{10000};

// One FFprobe run over a read interval of the file's first video stream: its output,
// one line "pts_time,flags" per packet. An error when FFprobe is missing, fails or is
// stopped.
class PacketProbe {
 public:
  virtual ~PacketProbe() = default;
  virtual Result<std::string> packets(std::stop_token stop, const std::string& path, const std::string& interval) const = 0;
};

// The real run: FFprobe through the tool runner, in the sandbox.
class FfprobePackets final : public PacketProbe {
 public:
  Result<std::string> packets(std::stop_token stop, const std::string& path, const std::string& interval) const override;
};
const PacketProbe& ffprobePackets();

// The latest keyframe time in FFprobe's packet lines that is at most t (with a
// millisecond's slack); lines whose flags do not begin with "K" or whose time does not
// read count for nothing.
std::optional<double> latestKeyframe(std::string_view lines, double t);

// One run over `interval`: the latest keyframe at or before t, when it found one.
std::optional<double> lastKeyframe(const PacketProbe& probe, std::stop_token stop, const std::string& path,
                                   const std::string& interval, double t);

// The time of the last video keyframe at or before t: first from 40 video packets read
// from FFprobe's seek point at t, else from the 30 seconds before t; t itself when
// neither run finds one (or FFprobe is missing, fails or runs out of time). Both runs
// share one time limit and end when `stop` (the request's) is triggered.
double keyframeBefore(const PacketProbe& probe, std::stop_token stop, const std::string& path, double t,
                      std::chrono::milliseconds timeLimit = kKeyframeTimeLimit);

}  // namespace vimbrel::stream
