// The probe against a stand-in FFprobe (fake_ffprobe.cpp), for what no real file makes
// FFprobe do: Dolby Vision side data, broken reports, failures and a run that hangs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "json/json.h"
#include "media/probe.h"
#include "proc/proc.h"
#include "proc/testing.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace vimbrel::media {
namespace {

using namespace std::chrono_literals;
using vimbrel::testing::TempDir;

class FakeProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stand-in under FFprobe's name, in the folder searched before PATH.
    std::filesystem::create_directory(tools_ / "bin");
    std::filesystem::copy_file(VIMBREL_FAKE_FFPROBE, tools_ / "bin/ffprobe");
    proc::testing::SetProgramFolder(tools_ / "bin");
    // Stops the test if another ffprobe would be run: a real one from PATH would not understand
    // the orders in the files.
    ASSERT_EQ(proc::find("ffprobe"), tools_ / "bin/ffprobe");
  }
  // The folder is set outside the fixture, so without this it would still be searched by later
  // tests in the same process.
  void TearDown() override { proc::testing::SetProgramFolder(std::nullopt); }

  // A "media file" whose content tells the fake what to do.
  std::string media(const std::string& name, const std::string& content) {
    std::string path = media_ / name;
    // The unnamed stream closes at the end of this statement, so the content is written out before
    // Probe starts the fake.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  TempDir tools_;
  TempDir media_;
};

// Has no closing brace, as the test adds side_data_list and then closes the stream. Without Dolby
// Vision side data this stream reads as hdr10, so a dv in the record comes from the side data.
const char* const kHevcHdr10 =
    R"({"codec_type":"video","codec_name":"hevc","profile":"Main 10","width":3840,"height":2160,"pix_fmt":"yuv420p10le",)"
    R"("color_transfer":"smpte2084")";

struct DolbyCase {
  const char* name;
  const char* sideData;  // the stream's side_data_list
  const char* video;     // the record's "video"
};

// Compatibility id 0 means no base layer that other players can show, so dvOnly is set; 1 leaves
// it out. A missing id must not be read as 0, or the profile 7 row would count as Dolby Vision
// only. The names become test names, so they must be unique and hold only letters, digits and
// underscores.
const DolbyCase kDolby[] = {
    {"CompatibilityZeroIsDvOnly",
     R"([{"side_data_type":"DOVI configuration record","dv_version_major":1,"dv_profile":5,"dv_bl_signal_compatibility_id":0}])",
     R"({"index":0,"codec":"hevc","profile":"Main 10","width":3840,"height":2160,"bitDepth":10,"hdr":"dv","dvOnly":true})"},
    {"CompatibilityOneHasABaseLayer",
     R"([{"side_data_type":"DOVI configuration record","dv_profile":8,"dv_bl_signal_compatibility_id":1}])",
     R"({"index":0,"codec":"hevc","profile":"Main 10","width":3840,"height":2160,"bitDepth":10,"hdr":"dv"})"},
    {"NoCompatibilityIdIsNotDvOnly", R"([{"side_data_type":"DOVI configuration record","dv_profile":7}])",
     R"({"index":0,"codec":"hevc","profile":"Main 10","width":3840,"height":2160,"bitDepth":10,"hdr":"dv"})"},
    {"OtherSideDataLeavesHdr10", R"([{"side_data_type":"Mastering display metadata"}])",
     R"({"index":0,"codec":"hevc","profile":"Main 10","width":3840,"height":2160,"bitDepth":10,"hdr":"hdr10"})"},
};

// FakeProbe is a Test already, so only the parameter interface is added; TestWithParam would bring
// in a second Test base.
class FakeDolby : public FakeProbe, public ::testing::WithParamInterface<DolbyCase> {};

TEST_P(FakeDolby, SideDataDecides) {
  const DolbyCase& c = GetParam();
  std::string report = std::string(R"({"format":{"format_name":"matroska,webm","duration":"5.005000"},"streams":[)") +
                       kHevcHdr10 + R"(,"side_data_list":)" + c.sideData + "}]}";
  auto info = Probe(media("dv.mkv", report), 10s);
  ASSERT_TRUE(info) << info.error().message();
  // The whole text is compared, so the order of the fields and the absence of dvOnly are checked
  // too. Fields such as id, size and modTime stay empty or 0, as Probe does not fill them.
  EXPECT_EQ(json::encode(*info).value(),
            std::string(R"({"id":"","title":"","folder":"","container":"mkv","duration":5.005,"size":0,"modTime":0,"video":)") +
                c.video + R"(,"audio":[],"subs":[]})");
}

INSTANTIATE_TEST_SUITE_P(Probe, FakeDolby, ::testing::ValuesIn(kDolby),
                         [](const ::testing::TestParamInfo<DolbyCase>& p) { return std::string(p.param.name); });

TEST_F(FakeProbe, RunsFFprobeWithExactlyItsArguments) {
  // For #args the fake reports its own arguments as the codec name, which lets the test read the
  // command line back.
  std::string path = media("Clip.WEBM", "#args");
  auto info = Probe(path, 10s);
  ASSERT_TRUE(info) << info.error().message();
  ASSERT_TRUE(info->Video);
  EXPECT_EQ(info->Video->Codec,
            "-protocol_whitelist file,pipe -v error -print_format json -show_format -show_streams -show_chapters " + path);
  EXPECT_EQ(info->Container, "webm");  // the path given is the one the container rule reads
}

TEST_F(FakeProbe, ARelativeNameThatLooksLikeAnOptionStaysAFileName) {
  media("-show_private_data.mkv", "#args");
  const auto cwd = std::filesystem::current_path();
  // An absolute path cannot begin with a dash, so the test has to run from the media folder.
  std::filesystem::current_path(media_.path());
  auto info = Probe("-show_private_data.mkv", 10s);
  // Put back before the first ASSERT, which would leave the test at once and the later tests in
  // the wrong folder.
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(info) << info.error().message();
  ASSERT_TRUE(info->Video);
  EXPECT_TRUE(info->Video->Codec.ends_with(" -show_chapters ./-show_private_data.mkv")) << info->Video->Codec;
}

TEST_F(FakeProbe, MalformedReportIsADecodingError) {
  std::string path = media("broken.mkv", R"({"streams":[{"codec_type":"video",)");
  auto info = Probe(path, 10s);
  ASSERT_FALSE(info);
  ASSERT_NE(info.error().cause(), nullptr);
  EXPECT_EQ(info.error().message(), "ffprobe " + path + ": json: unexpected end of input");
  EXPECT_EQ(info.error().cause()->message(), "json: unexpected end of input");
}

TEST_F(FakeProbe, FailureKeepsTheExitAndTheErrorOutput) {
  // The 1 becomes the exit status and the rest goes to the error output, which is kept in detail()
  // and not in the message.
  std::string path = media("bad.mp4", "#exit 1 x.mp4: Invalid data found when processing input\n");
  auto info = Probe(path, 10s);
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().message(), "ffprobe " + path + ": exit status 1");
  EXPECT_TRUE(info.error().is(proc::ErrExit));
  EXPECT_EQ(info.error().detail(), "x.mp4: Invalid data found when processing input\n");
}

TEST_F(FakeProbe, AudioOnlyReportHasNoVideo) {
  std::string path = media("song.mka", R"({"format":{"format_name":"matroska,webm"},"streams":[{"codec_type":"audio","codec_name":"flac"}]})");
  auto info = Probe(path, 10s);
  ASSERT_FALSE(info);
  // The run itself succeeded here, so the sentence has no ffprobe in front, unlike those for a
  // failed run or a broken report.
  EXPECT_EQ(info.error().message(), path + ": no video stream");
}

TEST_F(FakeProbe, MissingFFprobeIsAnError) {
  std::filesystem::remove(tools_ / "bin/ffprobe");
  proc::testing::SetProgramFolder(tools_ / "bin");
  const char* pathEnv = std::getenv("PATH");
  // Copied, because the pointer from getenv may no longer hold once setenv has changed PATH.
  std::string saved = pathEnv ? pathEnv : "";
  ::setenv("PATH", (tools_ / "empty").c_str(), 1);
  std::string path = media("a.mkv", "{}");
  auto info = Probe(path, 10s);
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(info);
  ASSERT_NE(info.error().cause(), nullptr);
  EXPECT_EQ(info.error().message(), "ffprobe " + path + ": " + info.error().cause()->message());
  EXPECT_NE(info.error().cause()->message().find("No such file"), std::string::npos) << info.error().message();
}

// Whether a process whose command line holds `text` is running.
bool running(const std::string& text) {
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    // Folders named by digits alone are processes; the rest of /proc is passed over.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process can end between the listing and this read; it then counts as not running.
    auto cmdline = vimbrel::testing::readFile(e.path().string() + "/cmdline");
    if (cmdline && cmdline->find(text) != std::string::npos) return true;
  }
  return false;
}

TEST_F(FakeProbe, HangIsEndedAtTheTimeLimit) {
  // The process id keeps the name apart from that of another test run going on at the same time,
  // whose fake running would otherwise find.
  std::string path = media("hang-" + std::to_string(::getpid()) + ".mkv", "#hang");
  auto start = std::chrono::steady_clock::now();
  auto info = Probe(path, 300ms);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(info);
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 5s);
  // On a busy machine the limit can pass before the process has even started; either way
  // the probe ends with the limit's sentence.
  EXPECT_THAT(info.error().message(), ::testing::StartsWith("ffprobe " + path + ": ran longer than 300 ms: "));
  EXPECT_TRUE(info.error().is(proc::ErrExit));
  // The fake must be gone when Probe returns, not just left behind.
  EXPECT_FALSE(running(path));
}

TEST_F(FakeProbe, TimeLimitBelongsToEachProbe) {
  // A hung probe's limit ends only that probe: one running beside it past that moment,
  // and one started after it, both finish.
  std::string hang = media("hang.mkv", "#hang");
  std::string slow = media("slow.mkv", "#slow\n{\"streams\":[{\"codec_type\":\"video\",\"codec_name\":\"h264\"}]}");
  std::string quick = media("quick.mkv", R"({"streams":[{"codec_type":"video","codec_name":"h264"}]})");
  // launch::async forces a thread of its own, so both probes run at once. If an ASSERT leaves
  // early, the future still waits for the thread, and hang, declared before it, outlives both.
  auto hung = std::async(std::launch::async, [&] { return Probe(hang, 200ms); });
  auto beside = Probe(slow, 10s);
  ASSERT_TRUE(beside) << beside.error().message();
  auto ended = hung.get();
  ASSERT_FALSE(ended);
  EXPECT_THAT(ended.error().message(), ::testing::StartsWith("ffprobe " + hang + ": ran longer than 200 ms: "));
  auto after = Probe(quick, 10s);
  EXPECT_TRUE(after) << after.error().message();
}

}  // namespace
}  // namespace vimbrel::media
