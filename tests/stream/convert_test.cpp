// Cached conversions: real FFmpeg making a tiny picture, and a stand-in FFmpeg (a shell
// script that the tool runner finds first) that stops half way until the test lets it
// go, to see what readers and other callers meet meanwhile.
#include "stream/convert.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "proc/proc.h"
#include "proc/sandbox.h"
#include "proc/testing.h"
#include "support/clips.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace vimbrel::stream {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives an existing file a modification time in Unix seconds. from_sys is needed because the file
// clock may count from another epoch than the system clock. last_write_time throws when the path
// is missing, so callers write the file first.
void setTime(const std::string& path, std::int64_t unixSeconds) {
  fs::last_write_time(path, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(unixSeconds))));
}

// A destination counts as up to date only when both files exist and the source is no newer. Equal
// times pass: 1000 against 1000 is true, 1000 against 2000 is false. A missing source gives false
// even though the destination is there.
TEST(UpToDate, BothFilesAndTheSourceNoNewer) {
  testing::TempDir dir;
  const std::string dest = dir / "out.jpg";
  const std::string source = dir / "film.mkv";
  struct Case {
    const char* name;
    std::optional<std::int64_t> destTime, sourceTime;  // nullopt: no file
    bool want;
  } cases[] = {
      {"made after the source", 2000, 1000, true},
      {"made in the same second", 1000, 1000, true},
      {"the source changed since", 1000, 2000, false},
      {"not made yet", std::nullopt, 1000, false},
      {"no source", 1000, std::nullopt, false},
  };
  for (const Case& c : cases) {
    // The cases share both paths, so each starts by clearing them; otherwise a nullopt case would
    // find the file of the case before. Removing a file that is not there is no error, which the
    // first round relies on.
    fs::remove(dest);
    fs::remove(source);
    if (c.destTime) {
      ASSERT_TRUE(testing::writeFile(dest, "x"));
      // The time is set after the write, since writing stamps the file with the present time.
      setTime(dest, *c.destTime);
    }
    if (c.sourceTime) {
      ASSERT_TRUE(testing::writeFile(source, "x"));
      setTime(source, *c.sourceTime);
    }
    EXPECT_EQ(upToDate(dest, source), c.want) << c.name;
  }
}

class RealFFmpeg : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so a machine without FFmpeg reports these
    // tests as skipped and not as failed.
    if (!testing::haveFFmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  }
  testing::TempDir dir;
};

// The output's format is named: the temporary name's extension names none.
const std::vector<std::string> kRedPicture = {"-f", "lavfi", "-i", "color=c=red:s=32x24:d=1", "-frames:v", "1", "-f", "image2"};

// Neither thumbs nor thumbs/a exists beforehand, so the conversion has to make both levels.
TEST_F(RealFFmpeg, MakesAPictureInAFolderItMakes) {
  const std::string dest = dir / "thumbs/a/one.jpg";
  auto made = convert({}, dest, kRedPicture);
  ASSERT_TRUE(made) << made.error().message();
  const std::string jpeg = testing::fileText(dest);
  // Every JPEG starts with the bytes FF D8 FF, so this checks the format without decoding the
  // picture.
  EXPECT_TRUE(jpeg.starts_with("\xff\xd8\xff")) << "not a JPEG";
  // Comparing the whole set of names also shows that the temporary file is gone.
  EXPECT_EQ(testing::TempDir::namesIn(dir / "thumbs/a"), std::set<std::string>{"one.jpg"});
}

TEST_F(RealFFmpeg, AFailedRunLeavesNoFileAndTellsWhy) {
  const std::string dest = dir / "out/one.jpg";
  auto made = convert({}, dest, {"-i", dir / "missing.mkv", "-frames:v", "1"});
  ASSERT_FALSE(made);
  const std::string message = made.error().message();
  // The message joins two parts: the exit status in front and FFmpeg's own last words behind it.
  // Only the two ends are compared, so whatever stands between them may vary.
  EXPECT_TRUE(message.starts_with("exit status 1: ")) << message;
  EXPECT_TRUE(message.ends_with("missing.mkv: No such file or directory")) << message;
  EXPECT_TRUE(testing::TempDir::namesIn(dir / "out").empty());
}

// A cached file is made again only when its source is newer, through the queue or not.
TEST_F(RealFFmpeg, AnUpToDateFileIsNotMadeAgain) {
  Conversions queue;
  using Run = std::function<Result<void>(const std::string&, const std::string&)>;
  // Both entry points get one signature, so the loop below puts them through the same three steps.
  // runQuick is static and uses no queue.
  const std::map<std::string, Run> runs = {
      {"runCached", [&](const std::string& d, const std::string& s) { return queue.runCached({}, d, s, kRedPicture); }},
      {"runQuick", [&](const std::string& d, const std::string& s) { return Conversions::runQuick({}, d, s, kRedPicture); }},
  };
  for (const auto& [name, run] : runs) {
    const std::string source = dir / (name + ".mkv");
    const std::string dest = dir / (name + ".jpg");
    ASSERT_TRUE(testing::writeFile(source, "film"));
    setTime(source, 1000);
    ASSERT_TRUE(run(dest, source)) << name;
    const std::string first = testing::fileText(dest);
    ASSERT_TRUE(first.starts_with("\xff\xd8\xff")) << name;

    // The picture is replaced with a text no conversion would write. With the destination at 2000
    // and the source at 1000 the text must survive; a needless run would overwrite it with a JPEG.
    ASSERT_TRUE(testing::writeFile(dest, "kept"));
    setTime(dest, 2000);
    ASSERT_TRUE(run(dest, source)) << name;
    EXPECT_EQ(testing::fileText(dest), "kept") << name << ": made again though up to date";

    // Now 3000 is newer than the destination's 2000, so the picture must return. Comparing it with
    // the first one relies on the same arguments giving the same bytes.
    setTime(source, 3000);
    ASSERT_TRUE(run(dest, source)) << name;
    EXPECT_EQ(testing::fileText(dest), first) << name << ": not made again after the source changed";
  }
}

// A stand-in FFmpeg. Each run writes half its output, tells the test its output's name
// through the fifo "started", and waits for a word on the fifo "<destination's name>.go":
// "ok" finishes the file, "fail" ends with an error message.
class SlowTool : public ::testing::Test {
 protected:
  void SetUp() override {
    proc::testing::SetProgramFolder(tool.path());
    // The empty loop leaves the last argument, the output path, in "out". Stripping the shortest
    // ".*.tmp" ending turns "one.jpg.x.tmp" into "one.jpg", and the run then waits on
    // "one.jpg.go". The error text has blanks around it on purpose, to show that the caller gets
    // it trimmed.
    const std::string script = "#!/bin/sh\n"
                               "for out; do :; done\n"
                               "base=${out%.*.tmp}\n"
                               "printf 'part one\\n' > \"$out\"\n"
                               "echo \"$out\" > '" + ctl / "started" + "'\n"
                               "read word < '" + ctl.path() + "'/\"${base##*/}.go\"\n"
                               "if [ \"$word\" = fail ]; then echo '  it broke  ' >&2; exit 3; fi\n"
                               "printf 'part two\\n' >> \"$out\"\n";
    // The execute bits are needed because the tool runner starts the script as a program.
    ASSERT_TRUE(testing::writeFile(tool / "ffmpeg", script, 0755));
    // The boxed tool may use the fifos only in a folder it may write in.
    ASSERT_TRUE(proc::makeWritable(ctl.path()));
    ASSERT_EQ(::mkfifo((ctl / "started").c_str(), 0600), 0);
    // Held open both ways, so that neither side waits for the other to open it.
    started = ::open((ctl / "started").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(started, 0);
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after a fatal failure in SetUp, so this must cope with a
    // half-built fixture: "gos" may be empty and "started" may still be -1.
    for (auto& [name, fd] : gos) ::close(fd);
    if (started >= 0) ::close(started);
    proc::forgetWritable(ctl.path());
    proc::testing::SetProgramFolder(std::nullopt);
  }

  // The destination's path, with the fifo its run waits on.
  std::string dest(const std::string& name) {
    // The fifo has to exist before the run starts, because the script opens it by name. Tests
    // therefore call dest() before they launch the conversion.
    const std::string fifo = ctl / (name + ".go");
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Keeping the fifo open for reading and writing lets the script open it without waiting, and
    // then block in its read until let() sends a word.
    gos[name] = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    return out + "/" + name;
  }
  void let(const std::string& name, const std::string& word) {
    // The line end completes the shell's "read". A name that never went through dest() makes
    // gos.at throw.
    const std::string line = word + "\n";
    EXPECT_EQ(::write(gos.at(name), line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  // The output name of the next run that started, or "" when none did within the bound.
  std::string nextStarted(std::chrono::milliseconds bound = 60s) {
    std::string line;
    while (true) {
      pollfd p{.fd = started, .events = POLLIN, .revents = 0};
      // The bound applies to each wait for a byte, not to the whole line.
      if (::poll(&p, 1, static_cast<int>(bound.count())) != 1) return "";
      char c;
      // Reading single bytes leaves the line of another run in the fifo for the next call.
      if (::read(started, &c, 1) != 1) return "";
      if (c == '\n') return line;
      line.push_back(c);
    }
  }
  bool anyStarted() {
    // A zero timeout only looks: nothing is read, so a later nextStarted() still gets the name.
    pollfd p{.fd = started, .events = POLLIN, .revents = 0};
    return ::poll(&p, 1, 0) == 1;
  }

  testing::TempDir tool;
  testing::TempDir ctl;
  testing::TempDir outRoot;
  // Members are built in the order they are declared, so this line and "source" must stay below
  // outRoot. The source lies beside this folder, not in it, so listings of "out" show conversion
  // results only.
  std::string out = outRoot / "cache";
  std::string source = [this] {
    const std::string s = outRoot / "film.mkv";
    EXPECT_TRUE(testing::writeFile(s, "film"));
    return s;
  }();
  int started = -1;
  std::map<std::string, int> gos;
};

TEST_F(SlowTool, AReaderSeesNoFileUntilTheWholeOneIsInPlace) {
  const std::string d = dest("one.jpg");
  auto run = std::async(std::launch::async, [&] { return convert({}, d, {"-i", source}); });
  // The script reports its name only after writing its first half, and then blocks. The checks up
  // to let() therefore look at a file that stands still.
  const std::string tmp = nextStarted();
  ASSERT_FALSE(tmp.empty());
  EXPECT_TRUE(tmp.starts_with(d + ".")) << tmp;
  EXPECT_TRUE(tmp.ends_with(".tmp")) << tmp;
  EXPECT_FALSE(fs::exists(d)) << "the half-made file is visible";
  EXPECT_EQ(testing::fileText(tmp), "part one\n");
  let("one.jpg", "ok");
  auto made = run.get();
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(testing::fileText(d), "part one\npart two\n");
  EXPECT_EQ(testing::TempDir::namesIn(out), std::set<std::string>{"one.jpg"});
}

TEST_F(SlowTool, AFailureHalfWayLeavesNothingAndCarriesTheToolsWords) {
  const std::string d = dest("one.jpg");
  auto run = std::async(std::launch::async, [&] { return convert({}, d, {"-i", source}); });
  ASSERT_FALSE(nextStarted().empty());
  let("one.jpg", "fail");
  auto made = run.get();
  ASSERT_FALSE(made);
  // The script printed "  it broke  " and left with status 3; the message carries the words
  // without the blanks.
  EXPECT_EQ(made.error().message(), "exit status 3: it broke");
  // The kind of error is checked apart from its text, so callers can tell a failed exit without
  // parsing the message.
  EXPECT_TRUE(made.error().is(proc::ErrExit));
  EXPECT_TRUE(testing::TempDir::namesIn(out).empty());
}

TEST_F(SlowTool, AStoppedRunLeavesNothing) {
  const std::string d = dest("one.jpg");
  std::stop_source stop;
  auto run = std::async(std::launch::async, [&] { return convert(stop.get_token(), d, {"-i", source}); });
  ASSERT_FALSE(nextStarted().empty());
  // No word is ever sent to this run, so only the stop request can end it.
  stop.request_stop();
  auto made = run.get();
  EXPECT_FALSE(made);
  EXPECT_TRUE(testing::TempDir::namesIn(out).empty());
}

TEST_F(SlowTool, TheFourthWaitsWhileThreeRunAndAStoppedWaitGivesUp) {
  Conversions queue;
  std::vector<std::string> dests;
  for (const char* name : {"1.jpg", "2.jpg", "3.jpg", "4.jpg", "5.jpg"}) dests.push_back(dest(name));
  std::vector<std::future<Result<void>>> runs;
  for (int i = 0; i < 3; ++i) {
    // The index is captured by value because the loop changes it while the call runs. The
    // reference to "dests" is sound because the list is complete before the first launch and does
    // not change afterwards.
    runs.push_back(std::async(std::launch::async, [&, i] { return queue.runCached({}, dests[i], source, {"-i", source}); }));
    // Waiting for each start before launching the next ties the reported name to dests[i], and
    // makes sure that three places are taken before the fourth call.
    const std::string tmp = nextStarted();
    ASSERT_TRUE(tmp.starts_with(dests[i] + ".")) << tmp;
  }
  // Two more: both wait for a place; the fifth is stopped while it waits.
  runs.push_back(std::async(std::launch::async, [&] { return queue.runCached({}, dests[3], source, {"-i", source}); }));
  std::stop_source stop;
  auto stopped = std::async(std::launch::async, [&] { return queue.runCached(stop.get_token(), dests[4], source, {"-i", source}); });
  // Polls until both calls are counted as waiting. Without this, the check that nothing started
  // could pass merely because the threads had not yet reached the queue.
  for (auto until = std::chrono::steady_clock::now() + 60s; queue.waiting() < 2;) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the calls never waited";
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_FALSE(anyStarted()) << "a fourth run started while three ran";
  stop.request_stop();
  auto gaveUp = stopped.get();
  ASSERT_FALSE(gaveUp);
  EXPECT_TRUE(gaveUp.error().is(ErrStopped));
  // The stopped call has left the count; the one still waiting is the fourth.
  EXPECT_EQ(queue.waiting(), 1);

  // The second run ends first, which shows that whichever place comes free is enough for the
  // waiting call.
  let("2.jpg", "ok");
  const std::string next = nextStarted();
  EXPECT_TRUE(next.starts_with(dests[3] + ".")) << next;
  for (const char* name : {"1.jpg", "3.jpg", "4.jpg"}) let(name, "ok");
  for (auto& run : runs) {
    auto made = run.get();
    EXPECT_TRUE(made) << made.error().message();
  }
  // 5.jpg must be missing, since its call gave up before it ran. The extra parentheses keep the
  // commas in the braces from splitting the macro's arguments.
  EXPECT_EQ(testing::TempDir::namesIn(out), (std::set<std::string>{"1.jpg", "2.jpg", "3.jpg", "4.jpg"}));
}

}  // namespace
}  // namespace vimbrel::stream
