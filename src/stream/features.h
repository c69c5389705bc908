// What the FFmpeg at hand can do beyond what every build does (args.h's Features),
// learned by asking the tool itself: its full help for the options, and a test run of
// libplacebo's tone map on a tiny picture in the sandbox, where the streams run (a build
// may list a filter that cannot run here: libplacebo needs a GPU device). Learned once
// per build of the tool (its path, size and modification time, so a downloaded or
// updated FFmpeg is asked again) and logged once.
// Thread-safe: concurrent callers while a build is being asked wait for its answer; no
// lock is held while the tool runs.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/mutex.h"
#include "stream/args.h"
#include "stream/test_runs.h"

namespace vimbrel::stream {

class FeatureProbe {
 public:
  // `limit` bounds each of the probe's runs.
  explicit FeatureProbe(TestRuns& runs, std::chrono::milliseconds limit = std::chrono::seconds(10));
  FeatureProbe(const FeatureProbe&) = delete;
  FeatureProbe& operator=(const FeatureProbe&) = delete;

  // What the FFmpeg that runs would start can do; nothing beyond the common part when
  // there is none.
  Features get();

 private:
  Features learn();

  TestRuns& runs_;
  const std::chrono::milliseconds limit_;
  Mutex mu_;
  CondVar learnt_;
  std::string tool_ GUARDED_BY(mu_);                  // the build the answer is of
  std::optional<Features> known_ GUARDED_BY(mu_);
  bool learning_ GUARDED_BY(mu_) = false;
};

// The version FFmpeg's "-version" output names ("5.1.9" of "ffmpeg version
// 5.1.9-0+deb12u1 ..."); "" when its first line does not read so.
std::string versionOf(std::string_view output);

}  // namespace vimbrel::stream
