// The command lines run for real: tiny clips made here with ffmpeg go through the tool
// runner and its sandbox as the streams will, into a file instead of the pipe, and
// ffprobe reads back what came out.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>

#include "media/probe.h"
#include "proc/proc.h"
#include "proc/sandbox.h"
#include "stream/args.h"
#include "stream/encoder.h"
#include "stream/features.h"
#include "support/clips.h"
#include "support/temp_dir.h"

namespace vimbrel::stream {
namespace {

namespace fs = std::filesystem;

class RealRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::haveFFmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    out_ = media_ / "out";
    ASSERT_TRUE(proc::makeWritable(out_));
  }

  // Two seconds of 320x240 H.264 with a stereo AAC track and a 5.1 AC-3 one, in MP4.
  media::Info film(const std::string& name = "film.mp4") {
    return clip(name,
                "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=f=440:sample_rate=48000 "
                "-f lavfi -i sine=f=220:sample_rate=48000 -t 2 -map 0:v -map 1:a -map 2:a -c:v libx264 -preset "
                "ultrafast -g 25 -c:a:0 aac -ac:a:0 2 -c:a:1 ac3 -ac:a:1 6");
  }
  // One second of 10-bit HEVC tagged HDR10 (PQ, BT.2020), with AAC, in Matroska.
  media::Info hdr() {
    return clip("hdr.mkv",
                "-f lavfi -i testsrc=size=320x180:rate=25 -f lavfi -i sine=f=440:sample_rate=48000 -t 1 -c:v libx265 "
                "-preset ultrafast -x265-params log-level=error -pix_fmt yuv420p10le -color_primaries bt2020 "
                "-color_trc smpte2084 -colorspace bt2020nc -c:a aac");
  }

  media::Info clip(const std::string& name, const std::string& how) {
    // Made under a plain name with the container's ending, then renamed.
    const std::string path = media_ / name;
    const std::string made = "made" + fs::path(name).extension().string();
    const std::string cmd = "ffmpeg -v error -y " + how + " '" + made + "' </dev/null";
    EXPECT_EQ(std::system(("cd '" + media_.path() + "' && " + cmd).c_str()), 0) << cmd;
    fs::rename(media_ / made, path);
    auto info = media::Probe(path);
    EXPECT_TRUE(info) << (info ? "" : info.error().message());
    if (!info) return {};
    info->Path = path;
    return *info;
  }

  // Runs the stream's arguments in the sandbox into a file named like the container,
  // and reads what came out.
  media::Info run(std::vector<std::string> argv, const std::string& name) {
    EXPECT_EQ(argv.back(), "pipe:1");
    argv.back() = out_ + "/" + name;
    auto [out, ran] = proc::Command({}, "ffmpeg", argv).CombinedOutput();
    EXPECT_TRUE(ran) << (ran ? "" : ran.error().message()) << "\n" << out;
    auto info = media::Probe(argv.back());
    EXPECT_TRUE(info) << (info ? "" : info.error().message());
    return info ? *info : media::Info{};
  }

  Features features() { return FeatureProbe(runs_).get(); }
  // The choice made here, as the server makes it.
  std::string encoder() { return Encoder(runs_).name(); }

  testing::TempDir media_;
  std::string out_;
  ProcTestRuns runs_;
};

// How long the video runs, from its packets: live Matroska and fragments carry no
// duration of their own, and MPEG-TS starts its clock late.
double videoSpan(const std::string& file) {
  const std::string cmd = "ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,duration_time -of csv=p=0 '" +
                          file + "' </dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return -1;
  double first = 1e9, end = -1;
  char line[128];
  while (std::fgets(line, sizeof line, p) != nullptr) {
    double pts = 0, duration = 0;
    const int read = std::sscanf(line, "%lf,%lf", &pts, &duration);
    if (read < 1) continue;
    if (read < 2) duration = 0.04;  // MPEG-TS gives none: one frame at 25 a second
    first = std::min(first, pts);
    end = std::max(end, pts + duration);
  }
  ::pclose(p);
  return end - first;
}

void expectDuration(const std::string& file, double seconds, const char* label) {
  const double span = videoSpan(file);
  EXPECT_LT(std::abs(span - seconds), 0.25) << label << ": " << span << " s";
}

TEST_F(RealRuns, ProgressiveStreamsComeOutAsPlanned) {
  const media::Info source = film();
  // The encoder this machine has; the tool's features change nothing for SDR video.
  const std::string enc(kSoftwareEncoder);
  const Features f{};
  const struct {
    const char* label;
    Opts opts;
    const char* file;
    const char* video;
    int height;
    const char* audio;
    int channels;
    double seconds;
  } cases[] = {
      {"remux to fragmented MP4", {.videoCopy = true, .audio = "copy"}, "remux.mp4", "h264", 240, "aac", 2, 2},
      {"transcode at 120, the 5.1 track as Dolby Digital, Matroska",
       {.audioIndex = 1, .audio = "ac3", .height = 120, .container = "mkv"}, "small.mkv", "h264", 120, "ac3", 6, 2},
      {"transcode from 0.5 s into MPEG-TS, stereo AAC", {.start = 0.5, .audio = "aacs", .height = 180, .container = "ts"},
       "late.ts", "h264", 180, "aac", 2, 1.5},
      {"speed 1.5, copied, MP4: the 5.1 sound through the tempo filter as AAC",
       {.audioIndex = 1, .videoCopy = true, .audio = "copy", .speed = 1.5}, "fast.mp4", "h264", 240, "aac", 6, 2 / 1.5},
      {"speed 2, copied, MKV: Dolby Digital", {.videoCopy = true, .audio = "copy", .container = "mkv", .speed = 2},
       "double.mkv", "h264", 240, "ac3", 2, 1},
      {"speed 1.25, encoded", {.audio = "aac", .height = 120, .speed = 1.25}, "quick.mp4", "h264", 120, "aac", 2, 1.6},
  };
  for (const auto& c : cases) {
    const media::Info got = run(args(source, c.opts, enc, f), c.file);
    ASSERT_TRUE(got.Video) << c.label;
    EXPECT_EQ(got.Video->Codec, c.video) << c.label;
    EXPECT_EQ(got.Video->Height, c.height) << c.label;
    ASSERT_EQ(got.Audio.size(), 1u) << c.label;
    EXPECT_EQ(got.Audio[0].Codec, c.audio) << c.label;
    EXPECT_EQ(got.Audio[0].Channels, c.channels) << c.label;
    expectDuration(out_ + "/" + c.file, c.seconds, c.label);
  }
}

TEST_F(RealRuns, HdrIsToneMappedToStandardRangeAndDolbyVisionFallsBack) {
  media::Info source = hdr();
  ASSERT_TRUE(source.Video);
  ASSERT_EQ(source.Video->HDR, "hdr10");
  const Features f = features();
  const Opts opts{.audio = "aac", .tonemap = true, .container = "ts"};
  const media::Info mapped = run(args(source, opts, kSoftwareEncoder, f), "mapped.ts");
  ASSERT_TRUE(mapped.Video);
  EXPECT_EQ(mapped.Video->Codec, "h264");
  EXPECT_EQ(mapped.Video->BitDepth, 8);
  EXPECT_EQ(mapped.Video->HDR, "");
  EXPECT_EQ(mapped.Video->Height, 180);
  expectDuration(out_ + "/mapped.ts", 1, "HDR10");

  // Taken for Dolby Vision without a base layer, the chain is the one this tool can run.
  source.Video->HDR = "dv";
  source.Video->DVOnly = true;
  const media::Info dolby = run(args(source, opts, kSoftwareEncoder, f), "dolby.ts");
  ASSERT_TRUE(dolby.Video);
  EXPECT_EQ(dolby.Video->Codec, "h264");
  EXPECT_EQ(dolby.Video->HDR, "");
}

TEST_F(RealRuns, AnHlsRunWithTheProbedOptionsWritesItsSegments) {
  const media::Info source = film();
  const std::string folder = out_ + "/hls";
  ASSERT_TRUE(proc::makeWritable(folder));
  const auto argv = hlsArgs(source, {.audio = 1, .height = 120, .first = 0, .folder = folder}, encoder(), features());
  auto [out, ran] = proc::Command({}, "ffmpeg", argv).CombinedOutput();
  ASSERT_TRUE(ran) << ran.error().message() << "\n" << out;
  EXPECT_TRUE(fs::exists(folder + "/ffmpeg.m3u8"));
  auto first = media::Probe(folder + "/0.ts");
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(first->Video);
  EXPECT_EQ(first->Video->Codec, "h264");
  EXPECT_EQ(first->Video->Height, 120);
  ASSERT_EQ(first->Audio.size(), 1u);
  EXPECT_EQ(first->Audio[0].Channels, 2);
}

// What the probe says of the tool is what the tool does: asked for regardless, the HLS
// burst and libplacebo's tone map work exactly when the probe found them.
TEST_F(RealRuns, TheProbedFeaturesAreWhatTheToolDoes) {
  const Features found = features();
  const Features all{};
  media::Info source = hdr();
  ASSERT_TRUE(source.Video);
  const std::string folder = out_ + "/burst";
  ASSERT_TRUE(proc::makeWritable(folder));
  auto burst = hlsArgs(source, {.audio = 0, .height = 120, .first = 0, .folder = folder}, kSoftwareEncoder, all);
  EXPECT_EQ(proc::Command({}, "ffmpeg", burst).CombinedOutput().second.has_value(), found.readrateInitialBurst);

  source.Video->HDR = "dv";
  source.Video->DVOnly = true;
  auto placebo = args(source, {.audio = "aac", .tonemap = true, .container = "ts"}, kSoftwareEncoder, all);
  placebo.back() = out_ + "/placebo.ts";
  EXPECT_EQ(proc::Command({}, "ffmpeg", placebo).CombinedOutput().second.has_value(), found.libplacebo);
}

TEST_F(RealRuns, AFileNamedLikeAnOptionAndAShellLineIsReadAsAFile) {
  const media::Info source = film("-x;|$(id)\n.mkv");
  ASSERT_EQ(fs::path(source.Path).filename(), "-x;|$(id)\n.mkv");
  EXPECT_TRUE(source.Video);
  const media::Info got =
      run(args(source, {.videoCopy = true, .audio = "copy", .container = "mkv"}, kSoftwareEncoder, {}), "odd.mkv");
  ASSERT_TRUE(got.Video);
  EXPECT_EQ(got.Video->Codec, "h264");
  expectDuration(out_ + "/odd.mkv", 2, "odd name");
}

}  // namespace
}  // namespace vimbrel::stream
