// The encoder choice: over a fake runner for its order and its sandbox steps, and over
// the real tool runner with a stand-in FFmpeg script for real processes and deadlines.
#include "stream/encoder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "proc/testing.h"
#include "stream/features.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace vimbrel::stream {
namespace {

using namespace std::chrono_literals;

// What the fake tool does with one kind of run.
enum class Does { work, fail, hang, nothing };

// Records every run as "<what> box" or "<what> open", where <what> is the encoder of an
// encode test, "clip" for the decoder test's clip, or the decoder of a decode test.
class FakeRuns final : public TestRuns {
 public:
  // How the run of `what`, in the box or out of it, goes; failing when not named.
  std::map<std::string, Does> plan;

  Result<std::string> run(std::stop_token stop, const std::vector<std::string>& args, bool boxed,
                          const std::string& input) override {
    const std::string what = whatOf(args);
    {
      std::lock_guard lock(mu_);
      runs_.push_back(what + (boxed ? " box" : " open"));
      if (what != "clip" && what.find("h264") == std::string::npos) inputs_.push_back(input);
    }
    auto it = plan.find(what + (boxed ? " box" : " open"));
    const Does does = it == plan.end() ? Does::fail : it->second;
    if (does == Does::hang) {
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      // Until the deadline; the long bound only catches a deadline that never comes.
      cv.wait_for(lock, stop, 60s, [] { return false; });
      if (!stop.stop_requested()) ADD_FAILURE() << what << " was never stopped";
      return fail("signal: killed");
    }
    if (does == Does::work) return std::string(what == "clip" ? "TSCLIP" : "");
    if (does == Does::nothing) return std::string();
    return fail("exit status 1");
  }
  void letOut(std::string_view reason, const std::vector<std::string>& words) override {
    std::lock_guard lock(mu_);
    std::string line(reason);
    for (const auto& w : words) line += " [" + w + "]";
    letOut_.push_back(line);
  }
  std::string tool() override { return "/fake/ffmpeg"; }

  std::vector<std::string> runs() {
    std::lock_guard lock(mu_);
    return runs_;
  }
  std::vector<std::string> lettings() {
    std::lock_guard lock(mu_);
    return letOut_;
  }
  std::vector<std::string> inputs() {
    std::lock_guard lock(mu_);
    return inputs_;
  }

 private:
  static std::string whatOf(const std::vector<std::string>& args) {
    auto at = [&](const char* flag) {
      auto it = std::find(args.begin(), args.end(), flag);
      return it == args.end() || it + 1 == args.end() ? std::string() : *(it + 1);
    };
    if (auto decoder = at("-hwaccel"); !decoder.empty()) return decoder;
    if (auto codec = at("-c:v"); codec == "libx264") return "clip";
    return at("-c:v");
  }

  std::mutex mu_;
  std::vector<std::string> runs_;
  std::vector<std::string> letOut_;
  std::vector<std::string> inputs_;
};

TEST(Encoder, ChoosesTheFirstHardwareEncoderThatWorksAndTestsItsDecoder) {
  const struct {
    const char* label;
    std::map<std::string, Does> plan;
    const char* chosen;
    std::vector<std::string> runs;
    std::vector<std::string> lettings;
  } cases[] = {
      {"nothing works: libx264, each tried in the box and outside",
       {},
       "libx264",
       {"h264_nvenc box", "h264_nvenc open", "h264_qsv box", "h264_qsv open", "h264_amf box", "h264_amf open"},
       {}},
      {"Intel works in the box, and its decoder too",
       {{"h264_qsv box", Does::work}, {"clip box", Does::work}, {"qsv box", Does::work}},
       "h264_qsv",
       {"h264_nvenc box", "h264_nvenc open", "h264_qsv box", "clip box", "qsv box"},
       {}},
      {"NVIDIA works only outside the box, and so does its decoder",
       {{"h264_nvenc open", Does::work}, {"clip box", Does::work}, {"cuda open", Does::work}},
       "h264_nvenc",
       {"h264_nvenc box", "h264_nvenc open", "clip box", "cuda box", "cuda open"},
       {"the h264_nvenc encoder does not work inside it [h264_nvenc]", "the cuda decoder does not work inside it [cuda]"}},
      {"a decoder that fails both ways is not recorded",
       {{"h264_nvenc box", Does::work}, {"clip box", Does::work}},
       "h264_nvenc",
       {"h264_nvenc box", "clip box", "cuda box", "cuda open"},
       {}},
      {"no clip, no decode test",
       {{"h264_amf box", Does::work}, {"clip box", Does::nothing}, {"d3d11va box", Does::work}},
       "h264_amf",
       {"h264_nvenc box", "h264_nvenc open", "h264_qsv box", "h264_qsv open", "h264_amf box", "clip box"},
       {}},
      {"a clip that fails ends the decoder test",
       {{"h264_qsv open", Does::work}},
       "h264_qsv",
       {"h264_nvenc box", "h264_nvenc open", "h264_qsv box", "h264_qsv open", "clip box"},
       {"the h264_qsv encoder does not work inside it [h264_qsv]"}},
  };
  for (const auto& c : cases) {
    FakeRuns runs;
    runs.plan = c.plan;
    Encoder encoder(runs);
    EXPECT_EQ(encoder.name(), c.chosen) << c.label;
    EXPECT_EQ(runs.runs(), c.runs) << c.label;
    EXPECT_EQ(runs.lettings(), c.lettings) << c.label;
  }
}

TEST(Encoder, TheDecodeTestReadsTheClipAndTheTestsAreTheToolsOwnLines) {
  FakeRuns runs;
  runs.plan = {{"h264_qsv box", Does::work}, {"clip box", Does::work}, {"qsv box", Does::work}};
  Encoder encoder(runs);
  ASSERT_EQ(encoder.name(), "h264_qsv");
  EXPECT_EQ(runs.inputs(), std::vector<std::string>{"TSCLIP"});
  EXPECT_EQ(encodeTestArgs("h264_qsv"),
            (std::vector<std::string>{"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                      "color=black:s=640x360:d=0.2", "-c:v", "h264_qsv", "-f", "null", "-"}));
}

TEST(Encoder, ChoosesOnceForEveryCaller) {
  FakeRuns runs;
  runs.plan = {{"h264_amf box", Does::work}};
  Encoder encoder(runs);
  std::vector<std::thread> callers;
  std::mutex mu;
  std::set<std::string> names;
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] {
      const std::string n = encoder.name();
      std::lock_guard lock(mu);
      names.insert(n);
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(names, std::set<std::string>{"h264_amf"});
  EXPECT_EQ(encoder.name(), "h264_amf");
  EXPECT_EQ(runs.runs().size(), 6u);  // nvenc and qsv both ways, amf, the clip: once
}

TEST(Encoder, ATestThatHangsEndsAtItsDeadlineAndTheSearchGoesOn) {
  FakeRuns runs;
  runs.plan = {{"h264_nvenc box", Does::hang}, {"h264_qsv box", Does::hang}, {"clip box", Does::hang},
               {"h264_amf box", Does::fail}};
  runs.plan["h264_amf open"] = Does::work;
  Encoder encoder(runs, EncoderTimes{.encodeTest = 20ms, .decoderTest = 20ms});
  EXPECT_EQ(encoder.name(), "h264_amf");
  // A test stopped by its deadline is not tried again outside the box.
  EXPECT_EQ(runs.runs(), (std::vector<std::string>{"h264_nvenc box", "h264_qsv box", "h264_amf box", "h264_amf open",
                                                   "clip box"}));
}

// A stand-in FFmpeg: a shell script in a folder of its own, which the tool runner finds
// before any other.
class ScriptTool : public ::testing::Test {
 protected:
  void SetUp() override { proc::testing::SetProgramFolder(dir_.path()); }
  void TearDown() override { proc::testing::SetProgramFolder(std::nullopt); }

  void write(const std::string& body) {
    const std::string path = dir_ / "ffmpeg";
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
  }
  // A named pipe that nobody writes: opening it waits for ever.
  void makeHang() { ASSERT_EQ(::mkfifo((dir_ / "hang").c_str(), 0600), 0); }

  testing::TempDir dir_;
  ProcTestRuns runs_;
};

// Hardware encoders fail at once, as they do without their hardware; libx264 works.
constexpr const char* kNoHardware = R"(case "$*" in
  *h264_nvenc*) echo "Cannot load libcuda.so.1" >&2; exit 1 ;;
  *h264_qsv*) echo "Error initializing an internal MFX session" >&2; exit 1 ;;
  *h264_amf*) echo "Unknown encoder 'h264_amf'" >&2; exit 1 ;;
  *libx264*) exit 0 ;;
esac
exit 1
)";

TEST_F(ScriptTool, WithoutHardwareEveryConversionUsesLibx264) {
  write(kNoHardware);
  testing::LogCapture log;
  Encoder encoder(runs_);
  EXPECT_EQ(encoder.name(), "libx264");
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("outside the sandbox"), std::string::npos) << line;
}

TEST_F(ScriptTool, AnEncoderThatWorksOnlyOutsideTheSandboxIsLetOut) {
  // Only outside the box may the tool write into its own folder. The clip goes to the
  // decoder test on standard input.
  write(R"(dir=${0%/*}
case "$*" in
  *"-c:v h264_qsv"*) { : > "$dir/written"; } 2>/dev/null && exit 0; exit 1 ;;
  *"-c:v libx264"*) printf TSCLIP; exit 0 ;;
  *"-hwaccel qsv"*) IFS= read -r got; [ "$got" = TSCLIP ] && exit 0; exit 1 ;;
esac
exit 1
)");
  testing::LogCapture log;
  Encoder encoder(runs_);
  EXPECT_EQ(encoder.name(), "h264_qsv");
  const auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "ffmpeg: the h264_qsv encoder does not work inside it; calls that use [h264_qsv] run outside the "
                      "sandbox"),
            lines.end());
  // The decoder worked in the box: it stays there.
  for (const auto& line : lines) EXPECT_EQ(line.find("qsv decoder"), std::string::npos) << line;
}

TEST_F(ScriptTool, AHangingTestIsKilledAtItsDeadline) {
  makeHang();
  write(R"(case "$*" in
  *h264_nvenc*) read -r x < "${0%/*}/hang" ;;
esac
exit 1
)");
  Encoder encoder(runs_, EncoderTimes{.encodeTest = 200ms, .decoderTest = 200ms});
  EXPECT_EQ(encoder.name(), "libx264");
}

TEST_F(ScriptTool, BeforeFFmpegIsThereEveryTestFailsAndLibx264Stays) {
  // An empty folder first, and a search path without any FFmpeg.
  const char* path = std::getenv("PATH");
  const std::string saved = path ? path : "";
  ::setenv("PATH", dir_.path().c_str(), 1);
  proc::testing::SetProgramFolder(dir_.path());
  Encoder encoder(runs_);
  EXPECT_EQ(encoder.name(), "libx264");
  EXPECT_EQ(runs_.tool(), "");
  FeatureProbe probe(runs_);
  EXPECT_EQ(probe.get(), (Features{.readrateInitialBurst = false, .libplacebo = false}));
  ::setenv("PATH", saved.c_str(), 1);
}

}  // namespace
}  // namespace vimbrel::stream
