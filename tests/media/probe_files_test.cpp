// The probe on real files that FFmpeg makes here, read by the system's FFprobe in the
// sandbox. The expected records are what Debian's FFprobe 5.1 reports for these files.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "json/json.h"
#include "media/probe.h"
#include "proc/proc.h"
#include "support/temp_dir.h"

namespace vimbrel::media {
namespace {

using vimbrel::testing::TempDir;

// A 16x16 red PNG, the cover picture.
const unsigned char kCoverPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00,
    0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x10, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x91, 0x68, 0x36, 0x00,
    0x00, 0x00, 0x09, 0x70, 0x48, 0x59, 0x73, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x4f,
    0x25, 0xc4, 0xd6, 0x00, 0x00, 0x00, 0x17, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcb, 0xc0,
    0x40, 0x12, 0x22, 0x4d, 0xf5, 0xa8, 0x86, 0x51, 0x0d, 0x43, 0x4a, 0x03, 0x00, 0x7e, 0xcc, 0xfd, 0x01,
    0x36, 0xbf, 0x84, 0x68, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

const char* const kChapters =
    ";FFMETADATA1\n"
    "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=400\ntitle=Opening\n"
    "[CHAPTER]\nTIMEBASE=1/1000\nSTART=400\nEND=1000\ntitle=Ending\n";
const char* const kSubtitles = "1\n00:00:00,000 --> 00:00:00,500\nHello\n";

// Every file comes out of one FFmpeg run with these inputs (one run instead of a dozen:
// starting FFmpeg costs far more than encoding a second of tiny video).
const std::vector<std::string> kInputs = {
    "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1",    // 0: the picture
    "-f", "lavfi", "-i", "testsrc2=size=32x24:rate=10:duration=1",   // 1: a smaller picture
    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=1",  // 2: a tone
    "-i", "@/subs.srt",      // 3
    "-i", "@/chapters.txt",  // 4
    "-i", "@/cover.png",     // 5
};

#define H264 "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"

struct RealFile {
  const char* name;
  const char* file;                 // made in the fixture folder
  std::vector<std::string> output;  // FFmpeg's options for this output; none: the bytes below
  const char* bytes;                // the file's content when FFmpeg does not make it
  const char* json;                 // the record's JSON, or nullptr for an error
  const char* error;                // the error message after the path
};

const char* const kHead = R"({"id":"","title":"","folder":"",)";

const RealFile kFiles[] = {
    {"H264AacMp4", "clip.mp4", {"-map", "0", "-map", "2", H264, "-c:a", "aac"}, nullptr,
     R"("container":"mp4","duration":1,"size":0,"modTime":0,)"
     R"("video":{"index":0,"codec":"h264","profile":"Constrained Baseline","lang":"und","default":true,"width":64,"height":48,"bitDepth":8},)"
     R"("audio":[{"index":0,"codec":"aac","profile":"LC","lang":"und","default":true,"channels":1}],"subs":[]})",
     nullptr},
    {"Hevc10BitHdr10Mkv", "hdr.mkv",
     {"-map", "0", "-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error", "-pix_fmt", "yuv420p10le",
      "-color_trc", "smpte2084", "-color_primaries", "bt2020", "-colorspace", "bt2020nc"},
     nullptr,
     R"("container":"mkv","duration":1,"size":0,"modTime":0,)"
     R"("video":{"index":0,"codec":"hevc","profile":"Main 10","width":64,"height":48,"bitDepth":10,"hdr":"hdr10"},)"
     R"("audio":[],"subs":[]})",
     nullptr},
    {"ChaptersFromMetadata", "chapters.mkv", {"-map", "0", "-map_chapters", "4", H264},
     nullptr,
     R"("container":"mkv","duration":1,"size":0,"modTime":0,)"
     R"("video":{"index":0,"codec":"h264","profile":"Constrained Baseline","width":64,"height":48,"bitDepth":8},)"
     R"("audio":[],"subs":[],"chapters":[{"start":0,"end":0.4,"title":"Opening"},{"start":0.4,"end":1,"title":"Ending"}]})",
     nullptr},
    {"TwoAudioTracksAndSubripMkv", "tracks.mkv",
     {"-map", "0", "-map", "2", "-map", "2", "-map", "3", H264, "-c:a", "aac", "-ac:a:1", "2",
      "-c:s", "subrip", "-metadata:s:a:0", "language=eng", "-metadata:s:a:1", "language=heb", "-metadata:s:a:1", "title=Commentary",
      "-disposition:a:0", "0", "-disposition:a:1", "default", "-metadata:s:s:0", "language=eng", "-disposition:s:0", "forced"},
     nullptr,
     R"("container":"mkv","duration":1.128,"size":0,"modTime":0,)"
     R"("video":{"index":0,"codec":"h264","profile":"Constrained Baseline","width":64,"height":48,"bitDepth":8},)"
     R"("audio":[{"index":0,"codec":"aac","profile":"LC","lang":"eng","channels":1},)"
     R"({"index":1,"codec":"aac","profile":"LC","lang":"heb","title":"Commentary","default":true,"channels":2}],)"
     R"("subs":[{"index":0,"codec":"subrip","lang":"eng","forced":true,"text":true}]})",
     nullptr},
    {"TwoAudioTracksAndMovTextMp4", "tracks.mp4",
     {"-map", "0", "-map", "2", "-map", "2", "-map", "3", H264, "-c:a", "aac", "-c:s",
      "mov_text", "-metadata:s:a:0", "language=eng", "-metadata:s:a:1", "language=heb", "-disposition:a:0", "0",
      "-disposition:a:1", "default"},
     nullptr,
     R"("container":"mp4","duration":1,"size":0,"modTime":0,)"
     R"("video":{"index":0,"codec":"h264","profile":"Constrained Baseline","lang":"und","default":true,"width":64,"height":48,"bitDepth":8},)"
     R"("audio":[{"index":0,"codec":"aac","profile":"LC","lang":"eng","channels":1},)"
     R"({"index":1,"codec":"aac","profile":"LC","lang":"heb","default":true,"channels":1}],)"
     R"("subs":[{"index":0,"codec":"mov_text","lang":"und","default":true,"text":true}]})",
     nullptr},
    // The cover is given first; FFprobe lists an MP4's cover art after its tracks.
    {"CoverPictureAndVideoMp4", "cover.mp4",
     {"-map", "5", "-map", "0", "-c:v:0", "png", "-disposition:v:0", "attached_pic", "-c:v:1",
      "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
     nullptr,
     R"("container":"mp4","duration":1,"size":0,"modTime":0,)"
     R"("video":{"index":0,"codec":"h264","profile":"Constrained Baseline","lang":"und","default":true,"width":64,"height":48,"bitDepth":8},)"
     R"("audio":[],"subs":[]})",
     nullptr},
    {"SecondVideoStreamIsSkipped", "two.mkv", {"-map", "0", "-map", "1", H264}, nullptr,
     R"("container":"mkv","duration":1,"size":0,"modTime":0,)"
     R"("video":{"index":0,"codec":"h264","profile":"Constrained Baseline","default":true,"width":64,"height":48,"bitDepth":8},)"
     R"("audio":[],"subs":[]})",
     nullptr},
    {"MatroskaNamedWebm", "clip.WEBM", {"-map", "0", H264, "-f", "matroska"}, nullptr,
     R"("container":"webm","duration":1,"size":0,"modTime":0,)"
     R"("video":{"index":0,"codec":"h264","profile":"Constrained Baseline","width":64,"height":48,"bitDepth":8},)"
     R"("audio":[],"subs":[]})",
     nullptr},
    {"Avi", "clip.avi", {"-map", "0", "-map", "2", "-c:v", "mpeg4", "-c:a", "pcm_s16le"}, nullptr,
     R"("container":"avi","duration":1,"size":0,"modTime":0,)"
     R"("video":{"index":0,"codec":"mpeg4","profile":"Simple Profile","width":64,"height":48,"bitDepth":8},)"
     R"("audio":[{"index":0,"codec":"pcm_s16le","channels":1}],"subs":[]})",
     nullptr},
    {"AudioOnlyIsNoVideo", "song.mka", {"-map", "2", "-c:a", "aac"}, nullptr, nullptr, ": no video stream"},
    {"MusicWithCoverArtIsNoVideo", "song.m4a",
     {"-map", "5", "-map", "2", "-c:v", "copy", "-disposition:v", "attached_pic", "-c:a", "aac"},
     nullptr, nullptr, ": no video stream"},
    {"TextNamedMp4", "notes.mp4", {}, "These are notes, not a film.\n", nullptr, nullptr},
};

#undef H264

bool haveTools() { return proc::Have("ffmpeg") && proc::Have("ffprobe"); }

// A file made and probed.
struct Probed {
  std::string path;
  Result<Info> info;
};

// The fixture folder, made once for the whole program. The first test that asks makes
// every file the run's tests need and probes them side by side, as the library scan
// probes several files at once: each FFprobe run costs far more in starting than in
// its work.
class Fixtures {
 public:
  static Fixtures& get() {
    static Fixtures f;
    return f;
  }

  const Probed& probed(const RealFile& want) {
    std::call_once(done_, [this] { runAll(); });
    std::lock_guard lock(mu_);
    return results_.at(want.file);
  }

 private:
  Fixtures() {
    std::ofstream(dir_ / "chapters.txt") << kChapters;
    std::ofstream(dir_ / "subs.srt") << kSubtitles;
    std::ofstream(dir_ / "cover.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(kCoverPng), sizeof kCoverPng);
  }

  void runAll() {
    std::vector<const RealFile*> files;
    const auto* unit = ::testing::UnitTest::GetInstance();
    for (const RealFile& f : kFiles) {
      if (needed(*unit, f.name)) files.push_back(&f);
    }
    Result<void> made = make(files);
    std::vector<std::jthread> workers;
    for (const RealFile* f : files) {
      workers.emplace_back([this, f, &made] {
        std::string path = dir_ / f->file;
        Probed p{path, made ? Probe(path) : std::unexpected(made.error())};
        std::lock_guard lock(mu_);
        results_.emplace(f->file, std::move(p));
      });
    }
  }

  // Whether a test of this name is part of the run (a filter may choose a few).
  static bool needed(const ::testing::UnitTest& unit, std::string_view name) {
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
      const ::testing::TestSuite* suite = unit.GetTestSuite(i);
      for (int j = 0; j < suite->total_test_count(); ++j) {
        const ::testing::TestInfo* t = suite->GetTestInfo(j);
        std::string_view n = t->name();
        if (t->should_run() && n.ends_with(name) && n.size() > name.size() && n[n.size() - name.size() - 1] == '/')
          return true;
      }
    }
    return false;
  }

  // Makes the files; an error that names FFmpeg when it could not.
  Result<void> make(const std::vector<const RealFile*>& files) {
    std::vector<std::string> args = {"-nostdin", "-v", "error", "-y"};
    auto add = [&](const std::vector<std::string>& options) {
      for (const std::string& a : options) args.push_back(a.starts_with("@/") ? dir_ / a.substr(2) : a);
    };
    add(kInputs);
    bool any = false;
    for (const RealFile* f : files) {
      if (f->output.empty()) {
        std::ofstream(dir_ / f->file, std::ios::binary) << f->bytes;
        continue;
      }
      // FFmpeg gives every output the chapters of the first input that has some.
      add({"-map_chapters", "-1"});
      add(f->output);
      args.push_back(dir_ / f->file);
      any = true;
    }
    if (!any) return {};
    proc::Cmd cmd = proc::CommandOpen(std::stop_token(), "ffmpeg", args);
    auto [out, ran] = cmd.CombinedOutput();
    if (!ran) return fail("making the fixtures: ffmpeg: " + ran.error().message() + "\n" + out);
    return {};
  }

  TempDir dir_;
  std::once_flag done_;
  std::mutex mu_;
  std::map<std::string, Probed> results_;
};

class RealFileTest : public ::testing::TestWithParam<RealFile> {};

TEST_P(RealFileTest, Probe) {
  if (!haveTools()) GTEST_SKIP() << "FFmpeg and FFprobe are not installed";
  const RealFile& c = GetParam();
  const Probed& p = Fixtures::get().probed(c);
  const Result<Info>& info = p.info;
  ASSERT_FALSE(!info && info.error().message().starts_with("making the fixtures")) << info.error().message();

  if (c.json != nullptr) {
    ASSERT_TRUE(info) << info.error().message() << "\n" << info.error().detail();
    EXPECT_EQ(json::encode(*info).value(), std::string(kHead) + c.json);
  } else if (c.error != nullptr) {
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().message(), p.path + c.error);
  } else {
    // Not a media file at all: FFprobe's own failure, with what it said.
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().message(), "ffprobe " + p.path + ": exit status 1");
    EXPECT_TRUE(info.error().is(proc::ErrExit));
    EXPECT_NE(info.error().detail().find("Invalid data found when processing input"), std::string::npos)
        << info.error().detail();
  }
}

INSTANTIATE_TEST_SUITE_P(Files, RealFileTest, ::testing::ValuesIn(kFiles),
                         [](const ::testing::TestParamInfo<RealFile>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vimbrel::media
