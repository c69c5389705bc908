/*
 * Asks the FFmpeg in use what it can do, by searching its help text and by trying a tiny tone map,
 * and keeps the answer with the tool string it belongs to. A caller with the same string gets the
 * stored answer; a different string starts a new round of runs. One caller at a time does the
 * asking, with the mutex released, while the others sleep until the answer is stored.
 */
#include "stream/features.h"

#include <system_error>

#include "base/format.h"
#include "log/log.h"
#include "proc/deadline.h"

namespace vimbrel::stream {

namespace {

// The tool's standard output for the arguments, in the sandbox; none when it fails.
std::optional<std::string> outputOf(TestRuns& runs, const std::vector<std::string>& args,
                                    std::chrono::milliseconds limit) {
  // The deadline can throw when it cannot be set up; that counts as a failed run, so the feature
  // asked about is taken as missing.
  try {
    proc::Deadline deadline(limit);
    auto out = runs.run(deadline.token(), args, true, "");
    if (!out) return std::nullopt;
    return *out;
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

std::vector<std::string> placeboTestArgs() {
  // A Dolby Vision only stream and the default Features, where libplacebo is on, make toneMap
  // build the libplacebo filters, so the test runs what the streams would use.
  media::Stream dolbyVision;
  dolbyVision.HDR = "dv";
  dolbyVision.DVOnly = true;
  return {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "color=black:s=64x64:d=0.1",
          "-vf", toneMap(dolbyVision, Features{}) + "format=yuv420p", "-f", "null", "-"};
}

std::string described(const Features& f) {
  std::string out = f.readrateInitialBurst ? "HLS runs start with a 24-second burst"
                                           : "no -readrate_initial_burst, so HLS runs read at twice real time from "
                                             "their start";
  out += f.libplacebo ? "; Dolby Vision is tone-mapped with libplacebo"
                      : "; libplacebo cannot tone-map here, so Dolby Vision is tone-mapped with zscale";
  return out;
}

}  // namespace

std::string versionOf(std::string_view output) {
  const std::string_view line = output.substr(0, output.find('\n'));
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size() && words.size() < 3) {
    const std::size_t begin = line.find_first_not_of(' ', at);
    if (begin == std::string_view::npos) break;
    const std::size_t end = std::min(line.find(' ', begin), line.size());
    words.push_back(line.substr(begin, end - begin));
    at = end;
  }
  if (words.size() < 3 || words[1] != "version") return {};
  return std::string(words[2].substr(0, words[2].find('-')));
}

FeatureProbe::FeatureProbe(TestRuns& runs, std::chrono::milliseconds limit) : runs_(runs), limit_(limit) {}

Features FeatureProbe::get() {
  const std::string tool = runs_.tool();
  {
    MutexLock lock(mu_);
    while (learning_) learnt_.wait(mu_);
    // A woken caller compares the tool again, since the round it waited for may have been for
    // another one.
    if (known_ && tool_ == tool) return *known_;
    learning_ = true;
  }
  // Without a tool nothing runs: the common part, asked again once there is one.
  const Features found = tool.empty() ? Features{false, false} : learn();
  MutexLock lock(mu_);
  tool_ = tool;
  known_ = found;
  learning_ = false;
  learnt_.notify_all();
  return found;
}

Features FeatureProbe::learn() {
  Features f;
  // Leaving an option out is always safe; asking for one the tool lacks fails the run.
  const auto help = outputOf(runs_, {"-hide_banner", "-h", "full"}, limit_);
  // The trailing space keeps a longer option name with the same beginning from matching.
  f.readrateInitialBurst = help && help->find("-readrate_initial_burst ") != std::string::npos;
  f.libplacebo = outputOf(runs_, placeboTestArgs(), limit_).has_value();
  const std::string version = versionOf(outputOf(runs_, {"-hide_banner", "-version"}, limit_).value_or(""));
  log::logf("ffmpeg %s: %s", version.empty() ? "of unknown version" : version, described(f));
  return f;
}

}  // namespace vimbrel::stream
