// The keyframe question: reading FFprobe's packet lines, the two runs and their shared
// time limit with a stand-in probe, and the real FFprobe on clips made here with a
// keyframe every two seconds, under names that look like options or shell words.
#include "stream/keyframe.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "support/clips.h"
#include "support/temp_dir.h"

namespace vimbrel::stream {
namespace {

// The answer is the largest keyframe time up to t plus a small slack, whatever the order of the
// lines. For t = 7 the time 7.0009 is taken, and returned as it was read, while 7.002 is too late.
// A line whose time does not parse completely is passed over and does not end the search.
TEST(LatestKeyframe, Table) {
  struct Case {
    const char* name;
    const char* lines;
    double t;
    std::optional<double> want;
  } cases[] = {
      {"the keyframe before", "6.000000,K_\n6.100000,__\n6.200000,__\n8.000000,K_\n", 7, 6},
      {"the latest of several", "2.000000,K_\n4.000000,K_\n6.000000,K_\n", 7, 6},
      {"out of order (presentation times)", "6.000000,K_\n2.000000,K_\n", 7, 6},
      {"a millisecond's slack", "7.000900,K_\n", 7, 7.0009},
      {"beyond the slack", "7.002000,K_\n", 7, std::nullopt},
      {"no keyframe", "6.100000,__\n6.200000,__\n", 7, std::nullopt},
      {"a time that does not read", "N/A,K_\n5.000000,K_\n", 7, 5},
      {"flags that do not begin with K", "5.000000,_K\n", 7, std::nullopt},
      {"a time with more after it", "5.0x,K_\n", 7, std::nullopt},
      {"carriage returns", "5.000000,K_\r\n", 7, 5},
      {"no final line end", "5.000000,K_", 7, 5},
      {"no comma", "5.000000\n", 7, std::nullopt},
      {"nothing", "", 7, std::nullopt},
      {"blank lines", "\n\n5.000000,K_\n\n", 7, 5},
  };
  // Exact comparison of doubles works here because the parsed text and the literals in the table
  // denote the same decimal numbers.
  for (const Case& c : cases) EXPECT_EQ(latestKeyframe(c.lines, c.t), c.want) << c.name;
}

// Answers each run from a list, and notes the intervals it was asked for.
class ListedProbe final : public PacketProbe {
 public:
  explicit ListedProbe(std::vector<Result<std::string>> answers) : answers_(std::move(answers)) {}
  Result<std::string> packets(std::stop_token, const std::string& path, const std::string& interval) const override {
    // The request is noted before the list is checked, so its size is the number of this run, and
    // a run too many still shows up when "asked" is compared.
    asked.push_back(interval);
    paths.push_back(path);
    if (asked.size() > answers_.size()) return std::unexpected(Error("no more answers"));
    return answers_[asked.size() - 1];
  }
  // Mutable because packets() is const in the interface, yet the test has to see what it was
  // called with.
  mutable std::vector<std::string> asked;
  mutable std::vector<std::string> paths;

 private:
  std::vector<Result<std::string>> answers_;
};

TEST(KeyframeBefore, TheTwoRuns) {
  // A successful run whose only packet is not a keyframe. It differs from "failed", and both must
  // lead to the second run.
  const Result<std::string> none = std::string("600.100000,__\n");
  const Result<std::string> failed = std::unexpected(Error("exit status 1"));
  struct Case {
    const char* name;
    double t;
    std::vector<Result<std::string>> answers;
    double want;
    // These are FFprobe read intervals. "600.000%+#40" starts at 600 and ends after 40 packets;
    // "570.000%600.000" covers the 30 seconds before the time. Times are written with three
    // decimals, so 12.3456 becomes 12.346, and a start that would be negative becomes 0.
    std::vector<std::string> asked;
  } cases[] = {
      {"the first run finds it", 600, {std::string("598.000000,K_\n598.040000,__\n")}, 598, {"600.000%+#40"}},
      {"the second run when the first finds none",
       600,
       {none, std::string("580.000000,K_\n590.000000,K_\n")},
       590,
       {"600.000%+#40", "570.000%600.000"}},
      {"the second run when the first fails", 600, {failed, std::string("590.000000,K_\n")}, 590,
       {"600.000%+#40", "570.000%600.000"}},
      {"neither: the time itself", 600.25, {none, none}, 600.25, {"600.250%+#40", "570.250%600.250"}},
      {"neither runs: the time itself", 600, {failed, failed}, 600, {"600.000%+#40", "570.000%600.000"}},
      {"the second interval begins at 0", 12.3456, {none, std::string("10.000000,K_\n")}, 10,
       {"12.346%+#40", "0.000%12.346"}},
  };
  for (const Case& c : cases) {
    ListedProbe probe(c.answers);
    EXPECT_EQ(keyframeBefore(probe, {}, "/films/a.mkv", c.t), c.want) << c.name;
    // Comparing the whole list also proves that no second run follows when the first one finds a
    // keyframe.
    EXPECT_EQ(probe.asked, c.asked) << c.name;
    for (const std::string& p : probe.paths) EXPECT_EQ(p, "/films/a.mkv") << c.name;
  }
}

// Waits until its run is stopped (bounded only to catch a hang), noting whether it was.
class HangingProbe final : public PacketProbe {
 public:
  Result<std::string> packets(std::stop_token stop, const std::string&, const std::string&) const override {
    // Nothing is shared through this mutex; the condition variable merely needs one to wait with.
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    // The predicate is never true, so wait_for returns false both on a stop and on a timeout.
    // Asking the token afterwards is what tells the two apart.
    const bool stopped = cv.wait_for(lock, stop, std::chrono::minutes(2), [] { return false; }) || stop.stop_requested();
    std::lock_guard count(countMu_);
    ++runs;
    if (stopped) ++stoppedRuns;
    return std::unexpected(Error("signal: killed"));
  }
  mutable int runs = 0;
  mutable int stoppedRuns = 0;

 private:
  mutable std::mutex countMu_;
};

TEST(KeyframeBefore, ATimeLimitForBothRuns) {
  HangingProbe probe;
  // With a limit of 20 ms and a probe that never answers, the result falls back to the requested
  // time, 42.
  EXPECT_EQ(keyframeBefore(probe, {}, "/films/a.mkv", 42, std::chrono::milliseconds(20)), 42);
  // The limit ended the first run, and no second run started after it.
  EXPECT_EQ(probe.runs, 1);
  EXPECT_EQ(probe.stoppedRuns, 1);
}

TEST(KeyframeBefore, EndsWithTheRequest) {
  HangingProbe probe;
  std::stop_source request;
  // The stop comes before the call, so the probe gets a token that is already stopped and its wait
  // ends at once.
  request.request_stop();  // the client went away
  EXPECT_EQ(keyframeBefore(probe, request.get_token(), "/films/a.mkv", 42), 42);
  // One run is still begun with the stopped token, but the second interval is not tried after it.
  EXPECT_EQ(probe.runs, 1);
  EXPECT_EQ(probe.stoppedRuns, 1);
}

class RealProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::haveFFmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  }
  // A 20-second clip at 10 frames a second with a keyframe every 2 seconds, and sound
  // (whose packets are all keyframes, at other times than the video's).
  std::string clip(const std::string& name) {
    const std::string path = dir / name;
    const std::string made = dir / "made.mp4";
    // The encoding is slow, so each test does it once and copies the result for every further
    // name.
    if (!std::filesystem::exists(made)) {
      // At 10 frames a second, -g 20 puts a keyframe at 0, 2, 4 and so on up to 18 seconds. The
      // equal minimum distance and the scene threshold of 0 keep the encoder from adding others,
      // so the expected times are exact.
      const std::string cmd =
          "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=f=440:sample_rate=8000 -t 20 "
          "-c:v libx264 -preset ultrafast -g 20 -keyint_min 20 -sc_threshold 0 -c:a aac -shortest '" +
          made + "' </dev/null";
      EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    // The odd name goes to a filesystem call and never into the shell command above, which
    // mentions made.mp4 alone.
    std::filesystem::copy_file(made, path, std::filesystem::copy_options::overwrite_existing);
    return path;
  }
  testing::TempDir dir;
};

TEST_F(RealProbe, FindsTheVideoKeyframeAtOrBefore) {
  const std::string path = clip("clip.mp4");
  struct Case {
    double t, want;
  } cases[] = {{7, 6}, {7.05, 6}, {6, 6}, {6.0005, 6}, {5.99, 4}, {0.5, 0}, {19.5, 18}, {600, 18}};
  // 5.99 lies just before the keyframe at 6 and gives 4, while 600, far past the end, gives the
  // last one, 18. Were sound packets counted, 7 would give a time closer to 7 than 6.
  for (const Case& c : cases) EXPECT_EQ(keyframeBefore(ffprobePackets(), {}, path, c.t), c.want) << c.t;
}

TEST_F(RealProbe, AFileThatIsNoVideoGivesTheTimeItself) {
  const std::string path = dir / "notes.mp4";
  std::FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("not a video", f);
  // Closing flushes the text to disk, so the probe reads it and not an empty file.
  std::fclose(f);
  // Neither a file that does not parse nor a missing one is reported as an error: the caller gets
  // back the 7 it asked for.
  EXPECT_EQ(keyframeBefore(ffprobePackets(), {}, path, 7), 7);
  EXPECT_EQ(keyframeBefore(ffprobePackets(), {}, dir / "missing.mp4", 7), 7);
}

TEST_F(RealProbe, NamesAreNeverOptionsOrCommands) {
  for (const std::string name : {"-i.mp4", "-h", "a;b|c$(touch pwned).mp4", "line\nbreak.mp4", "\xff\xfe bad.mp4",
                                 "http:x.mp4", "concat:a.mp4", "100% +#40.mp4"}) {
    const std::string path = clip(name);
    // The answer 6 can only come from reading the clip itself. A name taken as an option, a
    // protocol or a pattern would end in the fallback, 7.
    EXPECT_EQ(keyframeBefore(ffprobePackets(), {}, path, 7), 6) << name;
  }
  // A shell that ran the "touch" in the name would leave this file in its working folder, so both
  // the clip folder and the current one are checked.
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST_F(RealProbe, ARelativeNameThatLooksLikeAnOptionStaysAFileName) {
  clip("-i");
  clip("-show_data");
  const auto cwd = std::filesystem::current_path();
  // From inside the folder the bare name can be passed, with no path in front to hide its leading
  // dash.
  std::filesystem::current_path(dir.path());
  const double first = keyframeBefore(ffprobePackets(), {}, "-i", 7);
  const double second = keyframeBefore(ffprobePackets(), {}, "-show_data", 7);
  // The working folder belongs to the whole process. It is put back before the results are checked
  // and before the fixture removes its folder.
  std::filesystem::current_path(cwd);
  EXPECT_EQ(first, 6);
  EXPECT_EQ(second, 6);
}

}  // namespace
}  // namespace vimbrel::stream
