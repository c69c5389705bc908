/*
 * Checks the sandbox from two sides: which runs get a box at all, and what a program in that box
 * can still do. Most tests register folders with makeWritable, ask sandbox() for a box for some
 * arguments, then either look only at whether one came back or run a program in it through
 * runBoxed. What was registered, refused or logged outlives a single call, so the fixture resets
 * the sandbox before and after each test. A folder hook and an environment variable simulate
 * refusals by the system, and the captured log shows which causes were told and how often.
 */
#include "proc/sandbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "proc/sandbox_spawn.h"
#include "proc/sandbox_testing.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace vimbrel::proc {
namespace {

namespace fs = std::filesystem;
using vimbrel::testing::runBoxed;

constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";
constexpr const char* kFfprobe = "/usr/bin/ffprobe";
constexpr const char* kProbe = VIMBREL_CONFINED_PROBE;
constexpr const char* kLoader = "/lib64/ld-linux-x86-64.so.2";

// These are whole log lines, compared exactly, so a change to the wording in the sandbox has to be
// made here too.
const char* const kTokenSimulated =
    "ffmpeg: the sandbox cannot be set up (Landlock is not available: Operation not supported (simulated)); it runs "
    "as the person's own program";
const char* const kJobSimulated =
    "ffmpeg: the job that holds it could not be made (seccomp is not available (simulated)); it runs with the low "
    "token only";

class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetForTesting();
    ::unsetenv(kSimulateVariable);
  }
  // TearDown also runs after a failed ASSERT_, so a test that stops early still leaves no
  // simulation variable behind for the next one.
  void TearDown() override {
    resetForTesting();
    ::unsetenv(kSimulateVariable);
  }

  // The tests that run a box need a kernel that offers one.
  static bool haveLandlock() { return landlockAbiForTesting() > 0; }

  // Counts lines equal to the whole text. countStarting below needs only the beginning, so it also
  // finds the same message with another cause in it.
  int count(const std::string& line) {
    auto all = logs.lines();
    return static_cast<int>(std::count(all.begin(), all.end(), line));
  }
  int countStarting(const std::string& prefix) {
    int n = 0;
    for (const auto& l : logs.lines()) n += l.starts_with(prefix) ? 1 : 0;
    return n;
  }

  // Makes a folder without telling the sandbox of it, so it stands for a place that no box lets a
  // tool write to, unless the test registers it as well.
  std::string folder(const std::string& name) {
    const std::string p = dir / name;
    fs::create_directories(p);
    return p;
  }

  vimbrel::testing::TempDir dir;
  vimbrel::testing::LogCapture logs;
};

// This is a macro because GTEST_SKIP returns from the function it stands in: inside a helper it
// would end only the helper, and the test would run on. The do/while makes it one statement, so it
// can follow an if without braces, as in TriesOfAHostileTool.
#define REQUIRE_LANDLOCK()                                            \
  do {                                                                \
    if (!haveLandlock()) GTEST_SKIP() << "this kernel has no Landlock"; \
  } while (0)

// ---- The real tools ----

TEST_F(SandboxTest, FfmpegWritesIntoWritableFoldersOnly) {
  REQUIRE_LANDLOCK();
  if (::access(kFfmpeg, X_OK) != 0) GTEST_SKIP() << "no " << kFfmpeg;
  const std::string writable = dir / "cache/run";
  ASSERT_TRUE(makeWritable(writable));
  // The folder exists and the test itself can write to it, so when the frame is missing there, the
  // box is the cause and not a missing folder.
  const std::string other = folder("elsewhere");

  struct Case {
    std::string out;
    bool written;
  };
  for (const Case& c : {Case{writable + "/frame.mkv", true}, Case{other + "/frame.mkv", false}}) {
    SCOPED_TRACE(c.out);
    // The picture comes from FFmpeg's own test source, so the run needs no input file, and the
    // output path is the only difference between the two cases.
    const std::vector<std::string> args = {"-hide_banner", "-nostdin", "-f", "lavfi", "-protocol_whitelist", "file,pipe",
                                           "-i", "testsrc=d=1:s=64x48", "-frames:v", "1", "-c:v", "ffv1", c.out};
    auto box = sandbox("ffmpeg", kFfmpeg, args);
    ASSERT_NE(box, nullptr);
    std::vector<std::string> argv = {kFfmpeg};
    argv.insert(argv.end(), args.begin(), args.end());
    auto ran = runBoxed(box.get(), argv);
    EXPECT_EQ(ran.applyError, 0);
    if (c.written) {
      EXPECT_EQ(ran.exitCode, 0) << ran.err;
      EXPECT_GT(fs::file_size(c.out), 0u);
    } else {
      EXPECT_NE(ran.exitCode, 0);
      // A nonzero code alone could have many causes. The text for EACCES shows that the tool did
      // start and was then refused access.
      EXPECT_NE(ran.err.find("Permission denied"), std::string::npos) << ran.err;
      EXPECT_FALSE(fs::exists(c.out));
    }
  }
  // Neither run may leave a line in the log: both got their box in the normal way, and a write
  // refused inside it shows up only in the tool's own output.
  EXPECT_EQ(logs.lines(), std::vector<std::string>{});
}

TEST_F(SandboxTest, FfprobeReadsAClipOutsideTheWritableFolders) {
  REQUIRE_LANDLOCK();
  if (::access(kFfmpeg, X_OK) != 0 || ::access(kFfprobe, X_OK) != 0) GTEST_SKIP() << "no FFmpeg";
  const std::string clip = folder("media") + "/clip.mkv";
  // The clip is made unboxed, as its folder is not registered as writable. The test sets no media
  // folder either, so the box made below learns of the clip only from the arguments.
  auto made = runBoxed(nullptr, {kFfmpeg, "-hide_banner", "-nostdin", "-f", "lavfi", "-i", "testsrc=d=1:s=64x48",
                                 "-c:v", "ffv1", clip});
  ASSERT_EQ(made.exitCode, 0) << made.err;

  const std::vector<std::string> args = {"-protocol_whitelist", "file,pipe", "-v", "error", "-print_format", "json",
                                         "-show_format", "-show_streams", clip};
  auto box = sandbox("ffprobe", kFfprobe, args);
  ASSERT_NE(box, nullptr);
  std::vector<std::string> argv = {kFfprobe};
  argv.insert(argv.end(), args.begin(), args.end());
  auto ran = runBoxed(box.get(), argv);
  EXPECT_EQ(ran.exitCode, 0) << ran.err;
  EXPECT_NE(ran.out.find("\"format_name\": \"matroska,webm\""), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("\"codec_name\": \"ffv1\""), std::string::npos) << ran.out;
}

// Each job the server gives the tools works in its box with its caps, reading only what
// the box lets it read: its media, the system's libraries, fonts and configuration.
TEST_F(SandboxTest, RealToolsDoEachJobInTheBox) {
  REQUIRE_LANDLOCK();
  if (::access(kFfmpeg, X_OK) != 0 || ::access(kFfprobe, X_OK) != 0) GTEST_SKIP() << "no FFmpeg";
  const std::string media = folder("media");
  const std::string clip = media + "/clip.mkv";
  const std::string poster = folder("art") + "/poster.png";
  // Both sources are made unboxed. The clip gets ffv1 video and flac sound, the two codec names
  // that the probe's output is searched for at the end.
  for (const std::vector<std::string>& make :
       {std::vector<std::string>{kFfmpeg, "-v", "error", "-nostdin", "-f", "lavfi", "-i", "testsrc=d=2:s=160x120", "-f",
                                 "lavfi", "-i", "sine=d=2", "-c:v", "ffv1", "-c:a", "flac", clip},
        std::vector<std::string>{kFfmpeg, "-v", "error", "-nostdin", "-f", "lavfi", "-i", "testsrc=s=320x480",
                                 "-frames:v", "1", poster}}) {
    auto made = runBoxed(nullptr, make);
    ASSERT_EQ(made.exitCode, 0) << made.err;
  }
  {
    std::FILE* f = std::fopen((media + "/clip.srt").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("1\n00:00:00,000 --> 00:00:01,500\nHello\n", f);
    std::fclose(f);
  }
  // Only the folder of the clip and its subtitles is named. The poster lies in "art", which is
  // neither a media folder nor writable, so the picture job reaches it through its -i argument.
  // The subtitles are named only inside a filter, but lie in the media folder.
  setMediaFolders({media});
  const std::string cache = dir / "cache";
  ASSERT_TRUE(makeWritable(cache));
  // The rule for the cache folder already covers this one. The call is here to create the folder,
  // which the HLS run then fills with its list and segments.
  ASSERT_TRUE(makeWritable(cache + "/hls"));

  struct Case {
    const char* name;
    const char* tool;
    Job job;
    std::vector<std::string> args;
    std::string made;  // a file the run writes; "" for none
  };
  // Each run asks for errors only (-v error or -loglevel error), so a run without trouble leaves
  // standard error empty, and the loop below can demand exactly that.
  const Case cases[] = {
      {"probe", kFfprobe, Job::probe,
       {"-protocol_whitelist", "file,pipe", "-v", "error", "-print_format", "json", "-show_format", "-show_streams",
        "-show_chapters", clip},
       ""},
      {"picture", kFfmpeg, Job::picture,
       {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-protocol_whitelist", "file,pipe", "-i", poster, "-vf",
        "scale=200:-2", "-frames:v", "1", "-q:v", "4", "-f", "image2", cache + "/small.jpg"},
       cache + "/small.jpg"},
      {"transcode to HLS", kFfmpeg, Job::transcode,
       {"-v", "error", "-nostdin", "-protocol_whitelist", "file,pipe", "-i", clip, "-c:v", "libx264", "-preset",
        "ultrafast", "-c:a", "aac", "-f", "hls", "-hls_time", "1", "-hls_segment_filename", cache + "/hls/seg%d.ts",
        cache + "/hls/index.m3u8"},
       cache + "/hls/seg0.ts"},
      {"subtitles burnt in", kFfmpeg, Job::transcode,
       {"-v", "error", "-nostdin", "-protocol_whitelist", "file,pipe", "-i", clip, "-vf", "subtitles=" + media + "/clip.srt",
        "-c:v", "libx264", "-preset", "ultrafast", "-an", "-y", cache + "/burnt.mp4"},
       cache + "/burnt.mp4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The job is passed outright here instead of being worked out from the arguments. The name is
    // the last part of the tool's path: /usr/bin/ffprobe gives "ffprobe".
    auto box = sandbox(fs::path(c.tool).filename().string(), c.tool, c.args, c.job);
    ASSERT_NE(box, nullptr);
    std::vector<std::string> argv = {c.tool};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto ran = runBoxed(box.get(), argv);
    EXPECT_EQ(ran.applyError, 0);
    EXPECT_EQ(ran.exitCode, 0) << ran.err;
    EXPECT_EQ(ran.err, "");  // nothing the box refused made the tool complain
    // Only the probe has no file to show: its result is the JSON on standard output, which must
    // name both codecs of the clip.
    if (c.made.empty()) {
      EXPECT_NE(ran.out.find("\"codec_name\": \"ffv1\""), std::string::npos) << ran.out;
      EXPECT_NE(ran.out.find("\"codec_name\": \"flac\""), std::string::npos) << ran.out;
    } else {
      // The existence check comes first because file_size throws for a missing file, which would
      // hide the plain failure of this case.
      EXPECT_TRUE(fs::exists(c.made) && fs::file_size(c.made) > 0);
    }
  }
  EXPECT_EQ(logs.lines(), std::vector<std::string>{});
}

// A tool that is a script needs its interpreter, and the interpreter's loader, to run.
TEST_F(SandboxTest, AScriptToolRunsWithItsInterpreter) {
  REQUIRE_LANDLOCK();
  const std::string out = dir / "cache/out.txt";
  ASSERT_TRUE(makeWritable(dir / "cache"));
  const std::string script = folder("tools") + "/ffmpeg";
  {
    std::FILE* f = std::fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The script writes with the shell's built-in echo and a redirection, so it needs no second
    // process, which the box would refuse. What must be executable is the script, the shell and
    // the shell's loader.
    std::fputs("#!/bin/sh\necho written > \"$1\"\n", f);
    std::fclose(f);
  }
  // fopen makes the file without the execute bit, and execv needs it.
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  auto box = sandbox("ffmpeg", script, {out});
  ASSERT_NE(box, nullptr);
  auto ran = runBoxed(box.get(), {script, out});
  EXPECT_EQ(ran.exitCode, 0) << ran.err;
  EXPECT_TRUE(fs::exists(out));
}

// ---- What a boxed program can and cannot do ----

enum class Mode { unboxed, boxed, landlockOnly, throughLoader };

// One line the probe has to print, with the ABI from which it is expected: with minAbi 6, a kernel
// of ABI 5 skips the check and one of ABI 6 makes it.
struct Expect {
  const char* line;
  int minAbi;  // the Landlock ABI this limit needs; on an older kernel it is not checked
};

// The parameter of ProbeTest. The name becomes part of the test's name, so it must be unique and
// use only characters that gtest allows there: letters and digits, no blanks or dashes.
struct ProbeCase {
  const char* name;
  Mode mode;
  std::vector<Expect> expect;
};

// A TCP listener on 127.0.0.1 and an abstract unix socket, so that a try that is let
// through really connects (a refused connection would look like a denial).
class Listeners {
 public:
  Listeners() {
    tcp_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof in;
    // The port is left at 0, so the kernel picks a free one and getsockname tells which. No one
    // ever accepts: the kernel completes a connect by itself while the backlog of 8 has room, so
    // listening is enough for a try to succeed.
    if (::bind(tcp_, reinterpret_cast<sockaddr*>(&in), len) != 0 || ::listen(tcp_, 8) != 0 ||
        ::getsockname(tcp_, reinterpret_cast<sockaddr*>(&in), &len) != 0)
      std::abort();
    port_ = ntohs(in.sin_port);

    // Abstract names are shared by all processes of a network namespace. The process id keeps two
    // test runs at the same time from clashing in bind.
    name_ = "vimbrel-probe-" + std::to_string(::getpid());
    unix_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    // An abstract address begins with a zero byte: un{} has left sun_path[0] at zero, and the name
    // is copied in after it.
    std::copy(name_.begin(), name_.end(), un.sun_path + 1);
    // The size has to end with the name, because in an abstract address every byte counted belongs
    // to the name, zeros included. For process 1234 the name has 18 characters, so the size is 2
    // for the family, 1 for the zero byte and 18, which is 21.
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name_.size());
    if (::bind(unix_, reinterpret_cast<sockaddr*>(&un), size) != 0 || ::listen(unix_, 8) != 0) std::abort();
  }
  ~Listeners() {
    ::close(tcp_);
    ::close(unix_);
  }
  std::string port() const { return std::to_string(port_); }
  const std::string& abstractName() const { return name_; }

 private:
  int tcp_ = -1, unix_ = -1, port_ = 0;
  std::string name_;
};

// gtest finds this through the namespace of ProbeCase, so it has to stay beside it. A failure then
// shows the name of the case and not the bytes of the struct.
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

class ProbeTest : public SandboxTest, public ::testing::WithParamInterface<ProbeCase> {};

// Runs the probe once for each case. It is given a path in a writable folder, a path outside, a
// TCP port and an abstract socket name, and prints a line with the outcome of each try, which is
// compared with the lines the case expects.
TEST_P(ProbeTest, TriesOfAHostileTool) {
  const ProbeCase& c = GetParam();
  // The unboxed case runs even on a kernel without Landlock, since it tests the tries and not the
  // box.
  if (c.mode != Mode::unboxed) REQUIRE_LANDLOCK();
  const int abi = landlockAbiForTesting();
  Listeners listen;
  const std::string inside = dir / "cache/inside.txt";
  const std::string outside = folder("media") + "/outside.txt";
  ASSERT_TRUE(makeWritable(dir / "cache"));
  const std::vector<std::string> args = {inside, outside, listen.port(), listen.abstractName()};

  std::unique_ptr<Box> box;
  // This has to be set before sandbox() is called, which reads it each time. TearDown takes it
  // away again.
  if (c.mode == Mode::landlockOnly) ::setenv(kSimulateVariable, "no-seccomp", 1);
  if (c.mode != Mode::unboxed) {
    // Several boxes, as a server makes them: the cause is logged once.
    for (int i = 0; i < 3; ++i) box = sandbox("ffmpeg", kProbe, args);
    ASSERT_NE(box, nullptr);
  }
  std::vector<std::string> argv = {kProbe};
  // The loader may be executed, as the kernel needs it for the tool; what it runs stays
  // in the box.
  if (c.mode == Mode::throughLoader) {
    if (::access(kLoader, X_OK) != 0) GTEST_SKIP() << "no " << kLoader;
    // With the loader in front, runBoxed executes the loader, which gets the probe's path as its
    // first argument. The box was still made for the probe.
    argv.insert(argv.begin(), kLoader);
  }
  argv.insert(argv.end(), args.begin(), args.end());
  // In the unboxed case box is still null, and runBoxed then starts the probe unconfined.
  auto ran = runBoxed(box.get(), argv);
  ASSERT_EQ(ran.applyError, 0);
  EXPECT_EQ(ran.exitCode, 0) << ran.err;

  for (const Expect& e : c.expect) {
    if (abi < e.minAbi) continue;
    EXPECT_NE(ran.out.find(std::string(e.line) + "\n"), std::string::npos) << "want \"" << e.line << "\" in\n"
                                                                           << ran.out;
  }
  // The file system is asked too, so the verdict does not rest on the probe's report alone: this
  // file exists only if a write outside went through.
  EXPECT_EQ(fs::exists(outside), c.mode == Mode::unboxed);
  EXPECT_EQ(count(kJobSimulated), c.mode == Mode::landlockOnly ? 1 : 0);
  // The exact line must come once from three boxes, and the count by its beginning adds that no
  // second line gives another cause for the same loss. The other modes must log neither.
  EXPECT_EQ(countStarting("ffmpeg: the job"), c.mode == Mode::landlockOnly ? 1 : 0);
}

// What a boxed probe reports, started directly or through the loader.
const std::vector<Expect> kBoxedLines = {
    {"thread ok", 1},          {"fork denied EPERM", 1},    {"raw-fork denied EPERM", 1},
    {"vfork denied EPERM", 1}, {"clone3 denied ENOSYS", 1}, {"spawn denied EPERM", 1},
    {"write-inside ok", 1},    {"write-outside denied EACCES", 1}, {"connect denied EACCES", 1},
    {"abstract denied EACCES", 1}, {"signal denied EPERM", 6}, {"peek denied EACCES", 1},
    {"exec denied EACCES", 1}};

// The tables show which layer refuses what. In the full box spawn fails with EPERM, as no new
// process may start; with Landlock alone the process starts and its program is refused with
// EACCES. Likewise connect is refused from ABI 1 in the full box, but needs ABI 4 where only
// Landlock holds it. The abstract socket changes its errno as well, from EACCES to EPERM, and
// needs ABI 6 without the filter.
INSTANTIATE_TEST_SUITE_P(
    Sandbox, ProbeTest,
    ::testing::Values(
        // Without a box every try succeeds: the tries are real.
        ProbeCase{"Unboxed",
                  Mode::unboxed,
                  {{"thread ok", 0},
                   {"fork ok", 0},
                   {"raw-fork ok", 0},
                   {"vfork ok", 0},
                   {"clone3 ok", 0},
                   {"spawn ok", 0},
                   {"write-inside ok", 0},
                   {"write-outside ok", 0},
                   {"connect ok", 0},
                   {"abstract ok", 0},
                   {"signal ok", 0},
                   {"peek ok", 0},
                   {"exec ok", 0}}},
        ProbeCase{"Boxed",
                  Mode::boxed,
                  kBoxedLines},
        ProbeCase{"ThroughTheLoader",
                  Mode::throughLoader,
                  kBoxedLines},
        // Without the seccomp filter the files, the network, the abstract sockets and the
        // signals stay limited; new processes do not (though they cannot execute anything).
        ProbeCase{"LandlockOnly",
                  Mode::landlockOnly,
                  {{"thread ok", 1},
                   {"fork ok", 1},
                   {"raw-fork ok", 1},
                   {"vfork ok", 1},
                   {"clone3 ok", 1},
                   {"spawn denied EACCES", 1},
                   {"write-inside ok", 1},
                   {"write-outside denied EACCES", 1},
                   {"connect denied EACCES", 4},
                   {"abstract denied EPERM", 6},
                   {"signal denied EPERM", 6},
                   {"peek denied EACCES", 1},
                   {"exec denied EACCES", 1}}}),
    [](const ::testing::TestParamInfo<ProbeCase>& info) { return std::string(info.param.name); });

// ---- Who runs outside the box ----

TEST_F(SandboxTest, NoSandboxForWordsRunOutsideAndAreLoggedOncePerReason) {
  REQUIRE_LANDLOCK();
  const std::string reason = "the h264_nvenc encoder does not work inside it";
  for (int i = 0; i < 3; ++i) noSandboxFor(reason, {"h264_nvenc"});
  noSandboxFor("the vaapi decoder does not work inside it", {"vaapi", "h264_vaapi"});

  struct Case {
    std::vector<std::string> args;
    bool boxed;
  };
  const Case cases[] = {
      {{"-c:v", "h264_nvenc", "out.mp4"}, false},
      {{"-hwaccel", "vaapi", "-i", "in.mkv"}, false},
      {{"-c:v", "h264_vaapi"}, false},
      {{"-c:v", "libx264", "out.mp4"}, true},
      {{"-c:v", "h264_nvenc_x"}, true},  // exact words only
      {{"-metadata", "title=h264_nvenc"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    // No tool is started here, so the files named need not exist. A null box is the answer that
    // this run goes outside.
    EXPECT_EQ(sandbox("ffmpeg", kFfmpeg, c.args) != nullptr, c.boxed);
  }
  // Four calls of noSandboxFor and three refused runs leave two lines, one per reason, each with
  // its words in the order given.
  EXPECT_EQ(logs.lines(),
            (std::vector<std::string>{
                "ffmpeg: the h264_nvenc encoder does not work inside it; calls that use [h264_nvenc] run outside the "
                "sandbox",
                "ffmpeg: the vaapi decoder does not work inside it; calls that use [vaapi h264_vaapi] run outside the "
                "sandbox"}));
}

TEST_F(SandboxTest, WritesIntoARefusedFolderRunOutside) {
  REQUIRE_LANDLOCK();
  const std::string hls = dir / "cache/hls";
  // The hook returns the errno with which opening a folder is to fail, or 0 to let it go on, so a
  // refusal can be tested on any file system. Here it hits this one folder only.
  setFolderHookForTesting([&](const std::string& f) { return f == hls ? EACCES : 0; });
  ASSERT_TRUE(makeWritable(hls));  // refusing the folder is not an error of makeWritable
  EXPECT_TRUE(fs::is_directory(hls));
  ASSERT_TRUE(makeWritable(dir / "cache/hls2"));
  EXPECT_EQ(logs.lines(), std::vector<std::string>{"ffmpeg: a cache folder could not be labelled for the sandbox (open " +
                                                   hls + ": Permission denied); what writes there runs outside it"});

  struct Case {
    std::string arg;
    bool boxed;
  };
  const Case cases[] = {
      {hls + "/index.m3u8", false},
      {hls, false},
      {hls + "/sub/seg0.ts", false},
      {dir / "cache/hls2/index.m3u8", true},  // a sibling that only begins alike
      {dir / "cache/HLS/index.m3u8", true},   // letter case makes another folder here
      {dir / "cache/hlsindex.m3u8", true},
      {"-hls_time", true},
  };
  // The second round shows that the verdicts last and that nothing is logged again. Six of the
  // fourteen calls are refused, yet they leave one line. The other of the two lines in the log
  // came from makeWritable above.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.arg);
      EXPECT_EQ(sandbox("ffmpeg", kFfmpeg, {"-i", "in.mkv", c.arg}) != nullptr, c.boxed);
    }
  }
  EXPECT_EQ(count("ffmpeg writes into a folder that cannot be made writable for the sandbox; it runs outside it"), 1);
  EXPECT_EQ(logs.lines().size(), 2u);

  // Once the folder can be given its rule, its writers are boxed again.
  setFolderHookForTesting(nullptr);
  ASSERT_TRUE(makeWritable(hls));
  EXPECT_NE(sandbox("ffmpeg", kFfmpeg, {hls + "/index.m3u8"}), nullptr);
}

TEST_F(SandboxTest, AFolderThatNoLongerOpensForItsRuleIsRefused) {
  REQUIRE_LANDLOCK();
  const std::string hls = dir / "cache/hls";
  const std::string gone = dir / "cache/gone";
  ASSERT_TRUE(makeWritable(hls));
  ASSERT_TRUE(makeWritable(gone));
  fs::remove(gone);  // nothing can write there: skipped without a word
  EXPECT_NE(sandbox("ffmpeg", kFfmpeg, {gone + "/x"}), nullptr);
  EXPECT_EQ(logs.lines(), std::vector<std::string>{});

  // The folder was accepted earlier and now fails to open. makeWritable is not called again:
  // sandbox() opens the registered folders itself for each box, so it meets the refusal there.
  setFolderHookForTesting([&](const std::string& f) { return f == hls ? ELOOP : 0; });
  // One bad folder does not cost the other runs their box. Only a run that names a path in it goes
  // outside, as the next line checks.
  EXPECT_NE(sandbox("ffmpeg", kFfmpeg, {dir / "other/out.mkv"}), nullptr);
  EXPECT_EQ(sandbox("ffmpeg", kFfmpeg, {hls + "/index.m3u8"}), nullptr);
  EXPECT_EQ(logs.lines(),
            (std::vector<std::string>{
                "ffmpeg: a cache folder could not be labelled for the sandbox (open " + hls +
                    ": Too many levels of symbolic links); what writes there runs outside it",
                "ffmpeg writes into a folder that cannot be made writable for the sandbox; it runs outside it"}));
}

// ---- makeWritable and forgetWritable ----

TEST_F(SandboxTest, WritableMakesPrivateFoldersAndFailsOnlyWhenItCannot) {
  const std::string deep = dir / "a/b/c";
  ASSERT_TRUE(makeWritable(deep));
  // The folders on the way down are checked as well: makeWritable made all three, and each must be
  // closed to other users, not just the last.
  for (const std::string& p : {dir / "a", dir / "a/b", deep}) {
    struct stat st{};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  EXPECT_TRUE(makeWritable(deep));  // already there

  const std::string file = dir / "file";
  std::FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  // The first path is itself a file, for which a plain mkdir reports EEXIST; the second has a file
  // as its parent. Both must come back as "Not a directory", with the path that was asked for.
  for (const std::string& bad : {file, file + "/below"}) {
    auto r = makeWritable(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "mkdir " + bad + ": Not a directory");
  }
  // A folder that cannot be made is an error for the caller and is not logged. A folder that
  // exists but is refused for the box is the reverse: makeWritable succeeds and the log tells of
  // it.
  EXPECT_EQ(logs.lines(), std::vector<std::string>{});
}

TEST_F(SandboxTest, WritableChecksAFolderAgainOnlyWhenItWasMadeAgain) {
  const std::string hls = dir / "cache/hls";
  ASSERT_TRUE(makeWritable(hls));
  std::atomic<int> checks = 0;
  // The hook is set after the first makeWritable, so it counts only later checks. It returns 0,
  // which leaves the folder accepted.
  setFolderHookForTesting([&](const std::string& f) {
    if (f == hls) ++checks;
    return 0;
  });
  // The creation time tells a folder from a new one at the same path. Not every file system
  // reports it, so the test asks first, and the expected count follows from the answer.
  struct statx sx{};
  const bool haveBirth = ::statx(AT_FDCWD, hls.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME) != 0;

  ASSERT_TRUE(makeWritable(hls));
  ASSERT_TRUE(makeWritable(hls + "/"));  // the same folder, spelled otherwise
  EXPECT_EQ(checks, haveBirth ? 0 : 2);  // an unknown creation time is checked each time

  // The path stays the same, but the folder below it is a new one, so exactly one more check is
  // due whether or not creation times are known.
  fs::remove(hls);
  const int before = checks;
  ASSERT_TRUE(makeWritable(hls));
  EXPECT_EQ(checks, before + 1);
}

TEST_F(SandboxTest, AFolderBelowAWritableOneAddsNoRuleOfItsOwn) {
  REQUIRE_LANDLOCK();
  const std::string frames = dir / "cache/frames";
  ASSERT_TRUE(makeWritable(frames));
  std::vector<std::string> checked;
  // The parent was registered before this hook was set, so the list holds only the folders checked
  // from here on.
  setFolderHookForTesting([&](const std::string& f) {
    checked.push_back(f);
    return 0;
  });
  // A Landlock rule covers the whole tree below its folder, so these two need none. They must
  // still be created, and with mode 0700.
  for (const char* id : {"0123456789abcdef", "fedcba9876543210"}) {
    const std::string below = frames + "/" + id;
    ASSERT_TRUE(makeWritable(below));
    struct stat st{};
    ASSERT_EQ(::stat(below.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << below;
  }
  EXPECT_EQ(checked, std::vector<std::string>{}) << "a folder below was given a rule";
  ASSERT_TRUE(makeWritable(dir / "cache/framesx"));  // a sibling that only begins alike has a rule of its own
  EXPECT_EQ(checked, std::vector<std::string>{dir / "cache/framesx"});
  // A run opens the folder of each rule: only the two with rules of their own.
  checked.clear();
  EXPECT_NE(sandbox("ffmpeg", kFfmpeg, {frames + "/0123456789abcdef/0.jpg"}), nullptr);
  // The order in which the rules are opened does not matter, so the list is sorted before it is
  // compared: "frames" comes before "framesx".
  std::sort(checked.begin(), checked.end());
  EXPECT_EQ(checked, (std::vector<std::string>{frames, dir / "cache/framesx"}));
  // The hook holds a reference to the local list, so it is removed before the list goes away.
  setFolderHookForTesting(nullptr);
}

TEST_F(SandboxTest, ForgetDropsTheFolderAndWhatIsBelowButNotItsSiblings) {
  REQUIRE_LANDLOCK();
  const std::string hls = dir / "cache/hls";
  // All three folders are registered as refused. A run that writes into one then gets no box, so
  // getting a box below proves that the folder was forgotten.
  setFolderHookForTesting([](const std::string&) { return EACCES; });
  for (const std::string& f : {hls, hls + "/sub", dir / "cache/hlsx"}) ASSERT_TRUE(makeWritable(f));
  setFolderHookForTesting(nullptr);

  // The slash at the end must make no difference to which folder is meant.
  forgetWritable(hls + "/");
  EXPECT_NE(sandbox("ffmpeg", kFfmpeg, {hls + "/a.ts"}), nullptr);
  EXPECT_NE(sandbox("ffmpeg", kFfmpeg, {hls + "/sub/a.ts"}), nullptr);
  // This sibling only begins with the same letters and is not below the forgotten folder, so it is
  // still on record as refused.
  EXPECT_EQ(sandbox("ffmpeg", kFfmpeg, {dir / "cache/hlsx/a.ts"}), nullptr);
}

TEST_F(SandboxTest, AForgottenFolderIsNoLongerWritable) {
  REQUIRE_LANDLOCK();
  Listeners listen;
  const std::string hls = dir / "cache/hls";
  for (const std::string& f : {hls, hls + "/sub", dir / "cache/hlsx"}) ASSERT_TRUE(makeWritable(f));
  forgetWritable(hls);
  // The sibling that stays registered takes the probe's place for inside, and the subfolder of the
  // forgotten one the place for outside, so one run answers both questions.
  const std::string inside = dir / "cache/hlsx/a.ts";
  const std::string outside = hls + "/sub/a.ts";
  // The box is made without arguments, so its writable folders come from what is registered and
  // not from paths in the call.
  auto box = sandbox("ffmpeg", kProbe, {});
  ASSERT_NE(box, nullptr);
  auto ran = runBoxed(box.get(), {kProbe, inside, outside, listen.port(), listen.abstractName()});
  EXPECT_NE(ran.out.find("write-inside ok\n"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("write-outside denied EACCES\n"), std::string::npos) << ran.out;
}

// ---- When the system offers less ----

TEST_F(SandboxTest, WithoutLandlockEveryRunIsUnboxedAndTheCauseLoggedOnce) {
  ::setenv(kSimulateVariable, "no-landlock", 1);
  // The runs alternate between two tool names and still share one line: the cause belongs to the
  // system, not to the tool.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(sandbox(i % 2 ? "ffprobe" : "ffmpeg", kFfmpeg, {"-i", "in.mkv"}), nullptr);
  EXPECT_EQ(logs.lines(), std::vector<std::string>{kTokenSimulated});

  // The variable is read at each call.
  ::unsetenv(kSimulateVariable);
  // Without Landlock in the kernel there is no box even with the variable gone, so the call is
  // left out there.
  if (haveLandlock()) {
    EXPECT_NE(sandbox("ffmpeg", kFfmpeg, {"-i", "in.mkv"}), nullptr);
  }
  EXPECT_EQ(logs.lines().size(), 1u);
}

TEST_F(SandboxTest, LogOnceLogsEachKeyOnceAcrossThreads) {
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([] {
      // Eight threads make 200 calls each over three keys, so 1600 calls must leave three lines.
      for (int i = 0; i < 200; ++i) logOnce("key " + std::to_string(i % 3), "line " + std::to_string(i % 3));
    });
  // Destroying a jthread joins it, so all the calls are over before the log is read.
  threads.clear();
  auto lines = logs.lines();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"line 0", "line 1", "line 2"}));
}

TEST_F(SandboxTest, BoxedEnvironmentDropsTheDesktopAndTheAgents) {
  // Names are compared whole: DISPLAYS stays although it begins with DISPLAY. An entry without an
  // equals sign, such as LANG, passes through, and the order is kept.
  EXPECT_EQ(boxedEnvironment({"PATH=/usr/bin", "DISPLAY=:0", "WAYLAND_DISPLAY=wayland-0",
                              "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus", "XAUTHORITY=/home/a/.Xauthority",
                              "SSH_AUTH_SOCK=/tmp/agent", "DISPLAYS=2", "HOME=/home/a", "LANG"}),
            (std::vector<std::string>{"PATH=/usr/bin", "DISPLAYS=2", "HOME=/home/a", "LANG"}));

  ::setenv("DISPLAY", ":7", 1);
  ::setenv("VIMBREL_SANDBOX_KEPT", "yes", 1);
  // Called without a list, it takes the environment of this process, so one variable to drop and
  // one to keep were set just before.
  const auto env = boxedEnvironment();
  ::unsetenv("DISPLAY");
  ::unsetenv("VIMBREL_SANDBOX_KEPT");
  // Only these two entries are counted, as the rest of the environment differs from machine to
  // machine.
  EXPECT_EQ(std::count(env.begin(), env.end(), "DISPLAY=:7"), 0);
  EXPECT_EQ(std::count(env.begin(), env.end(), "VIMBREL_SANDBOX_KEPT=yes"), 1);
}

}  // namespace
}  // namespace vimbrel::proc
