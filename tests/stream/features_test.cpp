// What the tool can do, asked once per build of it.
#include "stream/features.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "support/log_capture.h"

namespace vimbrel::stream {
namespace {

// A tool whose help, libplacebo run and version are set by the test.
class ToolFeatures final : public TestRuns {
 public:
  std::string help;
  bool placeboRuns = false;
  std::string version = "ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers\n";
  // What tool() answers. The probe treats a changed string as another build, so a test swaps the
  // tool through rebuild().
  std::string build = "/usr/bin/ffmpeg|1|1";

  Result<std::string> run(std::stop_token, const std::vector<std::string>& args, bool boxed,
                          const std::string&) override {
    // The lock covers the whole answer, and runs_ goes up before the arguments are looked at, so
    // even an unexpected run is counted.
    std::lock_guard lock(mu_);
    ++runs_;
    if (!boxed) ADD_FAILURE() << "a feature probe ran outside the sandbox";
    auto has = [&](const char* s) { return std::find(args.begin(), args.end(), s) != args.end(); };
    if (has("-h")) return help;
    if (has("-version")) return version;
    const auto vf = std::find(args.begin(), args.end(), "-vf");
    // The libplacebo trial is recognised by its filter argument. Its exit alone carries the
    // answer: success with empty output means it works, an error means it does not.
    if (vf != args.end() && (vf + 1)->starts_with("libplacebo=")) {
      if (placeboRuns) return std::string();
      return fail("exit status 1");
    }
    ADD_FAILURE() << "an unexpected run";
    return fail("exit status 1");
  }
  // Feature probes must stay in the sandbox, so any request to let something out fails the test.
  void letOut(std::string_view, const std::vector<std::string>&) override { ADD_FAILURE() << "nothing is let out"; }
  std::string tool() override {
    std::lock_guard lock(mu_);
    return build;
  }
  int runs() {
    std::lock_guard lock(mu_);
    return runs_;
  }
  void rebuild(std::string b) {
    std::lock_guard lock(mu_);
    build = std::move(b);
  }

 private:
  std::mutex mu_;
  int runs_ = 0;
};

// The old help still lists -readrate, so a probe that matched just that shorter name would wrongly
// report the burst option.
constexpr const char* kOldHelp = "-re                 read input at native frame rate\n"
                                 "-readrate speed     read input at specified rate\n";
constexpr const char* kNewHelp = "-readrate speed     read input at specified rate\n"
                                 "-readrate_initial_burst <float> Set initial burst duration\n";

TEST(Features, LearntFromTheToolsHelpAndATestRunAndLoggedOnce) {
  const struct {
    const char* label;
    const char* help;
    bool placebo;
    Features expected;
    const char* logged;
  } cases[] = {
      {"an old build without a GPU device", kOldHelp, false, {false, false},
       "ffmpeg 5.1.9: no -readrate_initial_burst, so HLS runs read at twice real time from their start; libplacebo "
       "cannot tone-map here, so Dolby Vision is tone-mapped with zscale"},
      {"a newer build with one", kNewHelp, true, {true, true},
       "ffmpeg 5.1.9: HLS runs start with a 24-second burst; Dolby Vision is tone-mapped with libplacebo"},
      {"a help that cannot be read counts as without", "", true, {false, true},
       "ffmpeg 5.1.9: no -readrate_initial_burst, so HLS runs read at twice real time from their start; Dolby Vision "
       "is tone-mapped with libplacebo"},
  };
  for (const auto& c : cases) {
    // Each case needs a new tool and a new probe, because a probe keeps what it has learnt.
    ToolFeatures tool;
    tool.help = c.help;
    tool.placeboRuns = c.placebo;
    testing::LogCapture log;
    FeatureProbe probe(tool);
    EXPECT_EQ(probe.get(), c.expected) << c.label;
    EXPECT_EQ(probe.get(), c.expected) << c.label;
    // Three runs in all: the help, the version and the libplacebo trial.
    EXPECT_EQ(tool.runs(), 3) << c.label;  // the second answer came from what was learnt
    // One line for two calls: the log is written when the answers are learnt, not when they are
    // handed out again.
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.logged}) << c.label;
  }
}

TEST(Features, AnotherBuildOfTheToolIsAskedAgain) {
  ToolFeatures tool;
  tool.help = kOldHelp;
  FeatureProbe probe(tool);
  // This first answer is taken before the log capture exists, so the capture below holds the
  // second build's line alone.
  EXPECT_EQ(probe.get(), (Features{false, false}));
  tool.help = kNewHelp;
  tool.placeboRuns = true;
  tool.version = "ffmpeg version 7.1 Copyright\n";
  // Until the string from tool() changes, the probe may go on using its old answers. The new help,
  // version and libplacebo result are in place before the next get().
  tool.rebuild("/data/tools/ffmpeg|2|2");
  testing::LogCapture log;
  EXPECT_EQ(probe.get(), (Features{true, true}));
  // Three runs for each of the two builds.
  EXPECT_EQ(tool.runs(), 6);
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "ffmpeg 7.1: HLS runs start with a 24-second burst; Dolby Vision is tone-mapped with "
                             "libplacebo"});
}

// Runs of blanks count as one separator, and the cut is at the first dash: "n6.1-3-gabc" gives
// "n6.1", and "5.1.9-0+deb12u1" gives "5.1.9". With fewer than three words, as in "ffmpeg 6.0",
// the answer is empty.
TEST(Features, VersionIsTheThirdWordUpToItsFirstDash) {
  const std::pair<const char*, const char*> cases[] = {
      {"ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026\nbuilt with gcc", "5.1.9"},
      {"ffmpeg version 7.1 Copyright", "7.1"},
      {"ffmpeg version n6.1-3-gabc", "n6.1"},
      {"ffmpeg  version  6.0", "6.0"},
      {"ffmpeg 6.0", ""},
      {"", ""},
      {"something version", ""},
  };
  for (const auto& [out, version] : cases) EXPECT_EQ(versionOf(out), version) << out;
}

}  // namespace
}  // namespace vimbrel::stream
