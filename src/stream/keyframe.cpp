/*
 * Finds where a copied video stream can begin, by running FFprobe over part of the file and
 * picking the latest keyframe time from its packet lines. Up to two intervals are tried, the
 * second only when the first gives nothing, and a failed run counts the same as one that found no
 * keyframe. The caller gets a plain time and no error, so t itself stands for every kind of
 * failure.
 */
#include "stream/keyframe.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "base/format.h"
#include "proc/deadline.h"
#include "proc/input_name.h"
#include "proc/proc.h"

namespace vimbrel::stream {

Result<std::string> FfprobePackets::packets(std::stop_token stop, const std::string& path,
                                            const std::string& interval) const {
  // Only the first video stream: audio packets would count toward the packets read and
  // are all keyframes. The name goes in as every tool run names its input files
  // (proc::inputName), so that no name is read as an option or another protocol.
  proc::Cmd cmd = proc::Command(std::move(stop), "ffprobe",
                                {"-v", "error", "-select_streams", "v:0", "-read_intervals", interval, "-show_entries",
                                 "packet=pts_time,flags", "-of", "csv=p=0", proc::inputName(path)});
  auto [out, ran] = cmd.Output();
  if (!ran) return std::unexpected(ran.error());
  return std::move(out);
}

const PacketProbe& ffprobePackets() {
  static const FfprobePackets real;
  return real;
}

// Looks at every line, because packets come in decoding order and their times need not rise. With
// keyframes at 8, 10 and 12 and t = 11 the result is 10.
std::optional<double> latestKeyframe(std::string_view lines, double t) {
  std::optional<double> best;
  while (!lines.empty()) {
    const std::size_t end = std::min(lines.find('\n'), lines.size());
    std::string_view line = lines.substr(0, end);
    // A last line without a newline has its end at the size, and removing one more than that would
    // be undefined.
    lines.remove_prefix(std::min(end + 1, lines.size()));
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::size_t comma = line.find(',');
    if (comma == std::string_view::npos || !line.substr(comma + 1).starts_with('K')) continue;
    const std::string_view when = line.substr(0, comma);
    double time = 0;
    const auto [at, ec] = std::from_chars(when.data(), when.data() + when.size(), time);
    // Refuses "N/A", a number followed by other text, and the "inf" and "nan" that from_chars
    // accepts.
    if (ec != std::errc() || at != when.data() + when.size() || !std::isfinite(time)) continue;
    if (time <= t + 0.001 && (!best || time > *best)) best = time;
  }
  return best;
}

std::optional<double> lastKeyframe(const PacketProbe& probe, std::stop_token stop, const std::string& path,
                                   const std::string& interval, double t) {
  auto out = probe.packets(std::move(stop), path, interval);
  if (!out) return std::nullopt;
  return latestKeyframe(*out, t);
}

double keyframeBefore(const PacketProbe& probe, std::stop_token stop, const std::string& path, double t,
                      std::chrono::milliseconds timeLimit) {
  std::optional<proc::Deadline> deadline;
  try {
    deadline.emplace(timeLimit, std::move(stop));
  } catch (const std::system_error&) {
    return t;
  }
  // For t = 90 the interval reads "90.000%+#40".
  if (auto found = lastKeyframe(probe, deadline->token(), path, strf("%.3f%%+#40", t), t)) return *found;
  // A triggered token would end the second run too, so it is not started.
  if (deadline->token().stop_requested()) return t;
  // For t = 90 this is "60.000%90.000", and for t = 12 "0.000%12.000", as the start is held at
  // zero.
  if (auto found = lastKeyframe(probe, deadline->token(), path, strf("%.3f%%%.3f", std::max(t - 30, 0.0), t), t)) {
    return *found;
  }
  return t;
}

}  // namespace vimbrel::stream
