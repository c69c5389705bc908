#include "stream/picture_args.h"

#include <algorithm>
#include <cmath>

#include "base/format.h"
#include "proc/input_name.h"
#include "stream/args.h"

namespace vimbrel::stream {

namespace {

// How far into the item its thumbnail is taken: past opening titles, before the story
// gives much away.
constexpr double kThumbAt = 0.15;

// The highest stretch number: a record's length is the probe's word for it, and a file
// can claim any length.
constexpr double kLastStretch = 1e12;

}  // namespace

std::vector<std::string> thumbArgs(const media::Info& item, int width) {
  std::string filter = strf("scale=%d:-2", width);
  if (item.Video && !item.Video->HDR.empty()) filter += strf(",%sformat=yuv420p", kZscaleToneMap);
  const double duration = std::isfinite(item.Duration) && item.Duration > 0 ? item.Duration : 0;
  return {"-ss",    strf("%.2f", kThumbAt * duration), "-i",   proc::inputName(item.Path), "-frames:v", "1", "-vf",
          filter,   "-q:v",                            "3",    "-f",                       "image2"};
}

std::int64_t frameStretch(double t, double duration) {
  if (!std::isfinite(t)) t = 0;
  if (!std::isfinite(duration) || duration < 0) duration = 0;
  const double held = std::max(std::min(t, duration), 0.0);
  return static_cast<std::int64_t>(std::min(std::trunc(held / kFrameStretch), kLastStretch));
}

std::vector<std::string> frameArgs(const std::string& path, std::int64_t stretch) {
  return {"-noaccurate_seek", "-ss",  std::to_string(stretch * kFrameStretch),
          "-i",               proc::inputName(path),
          "-frames:v",        "1",    "-vf",
          strf("scale=%d:-2", kFrameWidth),
          "-q:v",             "5",    "-f",
          "image2"};
}

std::vector<std::string> reducedArtArgs(const std::string& full, std::string_view width) {
  return {"-i",   proc::inputName(full), "-vf", strf("scale=%s:-2", width), "-frames:v", "1", "-q:v", "4", "-f",
          "image2"};
}

}  // namespace vimbrel::stream
