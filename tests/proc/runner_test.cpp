// Running programs: output, errors, cancellation, descriptors and arguments. The real
// FFmpeg and FFprobe of the system are used where the tools matter; /bin/sh stands in
// elsewhere (it is not a tool, so it is never boxed).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "proc/proc.h"
#include "support.h"
#include "support/temp_dir.h"

namespace vimbrel::proc {
namespace {

using namespace std::chrono_literals;
using test::fileText;
using test::groupGone;
using test::noChildren;
using test::notRunning;
using test::splitNul;
using vimbrel::testing::TempDir;

// A reparented grandchild is reaped by init, in its own time.
bool eventually(const std::function<bool()>& what) {
  // 300 rounds of 10 ms: gives up after about three seconds.
  for (int i = 0; i < 300; ++i) {
    if (what()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One more look, since the loop ends with a sleep.
  return what();
}

// With "sh -c script", the next argument becomes $0. The extra "sh" fills that place, so the first
// of the caller's arguments is $1 and "$@" holds exactly those in extra.
Cmd sh(const std::string& script, std::vector<std::string> extra = {}, std::stop_token stop = {}) {
  std::vector<std::string> args = {"-c", script, "sh"};
  args.insert(args.end(), extra.begin(), extra.end());
  return CommandOpen(std::move(stop), "/bin/sh", std::move(args));
}

// A one-second clip made once for the whole suite.
class Clip : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    auto [out, err] = CommandOpen({}, "ffmpeg", {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc=d=1:s=64x48:r=10",
                                                 "-c:v", "mpeg4", *dir_ / "clip.mp4"})
                          .CombinedOutput();
    ASSERT_TRUE(err) << err.error().message() << ": " << out;
  }
  // Deleting the TempDir here ties its life to the suite, not to the end of the whole test
  // program.
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string clip() { return *dir_ / "clip.mp4"; }
  static TempDir* dir_;
};
TempDir* Clip::dir_ = nullptr;

// "p=0" leaves out the section name, so the output is the bare number. The file is the value of
// "-i", so a name that starts with a dash is not read as an option.
std::vector<std::string> durationArgs(const std::string& file) {
  return {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", "-i", file};
}

TEST_F(Clip, FfprobeOutput) {
  auto [out, err] = Command({}, "ffprobe", durationArgs(clip())).Output();
  ASSERT_TRUE(err) << err.error().message() << ": " << err.error().detail();
  // Ten frames at r=10 make exactly one second.
  EXPECT_EQ(out, "1.000000\n");
}

TEST_F(Clip, FfprobeFailureCarriesItsErrorOutput) {
  auto [out, err] = Command({}, "ffprobe", durationArgs(*dir_ / "missing.mp4")).Output();
  ASSERT_FALSE(err);
  EXPECT_TRUE(err.error().is(ErrExit));
  EXPECT_EQ(err.error().message(), "exit status 1");
  EXPECT_NE(err.error().detail().find("No such file or directory"), std::string::npos) << err.error().detail();
}

// A name that looks like an option and holds blanks, quotes and a newline reaches FFprobe
// as one argument, relative to the working folder.
TEST_F(Clip, FfprobeOnAStrangeName) {
  const std::string name = "-i x \"q\"\n.mp4";
  std::filesystem::copy_file(clip(), *dir_ / name, std::filesystem::copy_options::overwrite_existing);
  Cmd c = Command({}, "ffprobe", durationArgs(name));
  // The name has to stay relative for this test: joined to its folder it would begin with "/" and
  // no longer look like an option.
  c.dir = dir_->path();
  auto [out, err] = c.Output();
  ASSERT_TRUE(err) << err.error().message() << ": " << err.error().detail();
  EXPECT_EQ(out, "1.000000\n");
}

TEST(Run, ArgumentsArriveOneEach) {
  // Includes an empty argument, invalid UTF-8, text that a shell would expand or run, and one
  // argument of 10000 bytes.
  const std::vector<std::string> args = {
      "-x", "--", "-i", "a b", "  lead and trail  ", "q\"uo'te", "new\nline", "tab\there", "\xff\xfe\xc3(", "",
      "*", "$HOME", "`id`", "; rm -rf /", "\\", std::string(10000, 'l'),
  };
  // printf repeats its format for each argument and ends each with a NUL, the one byte an argument
  // cannot contain. The output can thus be split without doubt, even where arguments hold newlines
  // or are empty.
  auto [out, err] = sh("printf '%s\\0' \"$@\"", args).Output();
  ASSERT_TRUE(err) << err.error().message();
  EXPECT_EQ(splitNul(out), args);
  // And with no shell in between.
  std::vector<std::string> pargs = {"%s\\0"};
  pargs.insert(pargs.end(), args.begin(), args.end());
  auto [out2, err2] = CommandOpen({}, "/usr/bin/printf", pargs).Output();
  ASSERT_TRUE(err2) << err2.error().message();
  EXPECT_EQ(splitNul(out2), args);
}

TEST(Run, ExitStatusAndSignals) {
  struct Case {
    const char* script;
    const char* want;  // nullptr: success
    // The expected exitCode(): the status when the program exited, -1 when a signal ended it.
    int code;
  };
  const Case cases[] = {
      {"exit 0", nullptr, 0},
      {"exit 3", "exit status 3", 3},
      {"exit 255", "exit status 255", 255},
      {"kill -TERM $$", "signal: terminated", -1},
      {"kill -KILL $$", "signal: killed", -1},
      {"kill -SEGV $$", "signal: segmentation fault", -1},
  };
  for (const auto& c : cases) {
    // Without core files, the SEGV case leaves nothing in the working folder. $$ is the shell
    // itself, so the signal hits the very program that was started.
    Cmd cmd = sh(std::string("ulimit -c 0; ") + c.script);
    auto r = cmd.Run();
    if (c.want == nullptr) {
      EXPECT_TRUE(r) << c.script << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r) << c.script;
      EXPECT_EQ(r.error().message(), c.want);
      EXPECT_TRUE(r.error().is(ErrExit)) << c.script;
    }
    EXPECT_EQ(cmd.exitCode(), c.code) << c.script;
  }
}

// The text that "seq 1 upTo" prints, to compare with.
std::string numbers(int upTo) {
  std::string s;
  for (int i = 1; i <= upTo; ++i) s += std::to_string(i) + "\n";
  return s;
}

TEST(Output, ExitErrorCarriesTheLastBytesOfErrorOutput) {
  // By length of number with its newline: 9*2 + 90*3 + 900*4 + 9000*5 + 10001*6 = 108894.
  const std::string all = numbers(20000);  // 108894 bytes
  ASSERT_GT(all.size(), 100000u);
  auto [out, err] = sh("echo start; seq 1 20000 >&2; exit 3").Output();
  EXPECT_EQ(out, "start\n");
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().message(), "exit status 3");
  EXPECT_TRUE(err.error().is(ErrExit));
  // The tail is cut by bytes, not lines, so it may begin in the middle of a number.
  EXPECT_EQ(err.error().detail(), all.substr(all.size() - kTailMax));

  // The caller's own sink gets everything, and the error no tail.
  Cmd c = sh("seq 1 20000 >&2; exit 3");
  std::string mine;
  // Captures mine by reference, so mine has to live until Output has returned.
  c.stderrSink = [&](std::string_view s) { mine.append(s); };
  auto [out2, err2] = c.Output();
  ASSERT_FALSE(err2);
  EXPECT_EQ(mine, all);
  EXPECT_EQ(err2.error().detail(), "");
}

TEST(Output, CombinedKeepsTheOrder) {
  auto [out, err] = sh("echo one; echo two >&2; echo three; exit 2").CombinedOutput();
  // With a pipe for each stream, "two" could turn up before or after the other words; this order
  // needs both streams to end in one place.
  EXPECT_EQ(out, "one\ntwo\nthree\n");
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().message(), "exit status 2");
}

TEST(Output, RefusedWhenTheCallerSetTheOutputs) {
  TempDir tmp;
  // The file the script would create; its absence at the end shows that none of the refused runs
  // started.
  const std::string marker = tmp / "ran";
  const std::string script = "touch '" + marker + "'";
  struct Case {
    const char* label;
    // Brings the Cmd into conflict before the run. The pipe cases close the descriptor they got at
    // once, as it belongs to the caller.
    std::function<void(Cmd&)> set;
    bool combined;
    const char* want;
  };
  auto sink = [](std::string_view) {};
  const Case cases[] = {
      {"Output, stdout sink", [&](Cmd& c) { c.stdoutSink = sink; }, false, "proc: Stdout already set"},
      {"Output, stdout pipe", [](Cmd& c) { ::close(*c.stdoutPipe()); }, false, "proc: Stdout already set"},
      {"Combined, stdout sink", [&](Cmd& c) { c.stdoutSink = sink; }, true, "proc: Stdout already set"},
      {"Combined, stdout pipe", [](Cmd& c) { ::close(*c.stdoutPipe()); }, true, "proc: Stdout already set"},
      {"Combined, stderr sink", [&](Cmd& c) { c.stderrSink = sink; }, true, "proc: Stderr already set"},
  };
  for (const auto& c : cases) {
    Cmd cmd = sh(script);
    c.set(cmd);
    auto [out, err] = c.combined ? cmd.CombinedOutput() : cmd.Output();
    ASSERT_FALSE(err) << c.label;
    EXPECT_EQ(err.error().message(), c.want) << c.label;
    // Still -1: the refusal came before a process was made.
    EXPECT_EQ(cmd.pid(), -1) << c.label;
  }
  EXPECT_FALSE(std::filesystem::exists(marker)) << "the program must not have run";
  // The same program without the conflict does run.
  ASSERT_TRUE(sh(script).Run());
  EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST(Run, MisuseOfTheSteps) {
  Cmd c = sh("exit 0");
  // A Wait that comes too early is refused and does no harm: the Start after it works.
  EXPECT_EQ(c.Wait().error().message(), "proc: not started");
  ASSERT_TRUE(c.Start());
  EXPECT_EQ(c.Start().error().message(), "proc: already started");
  EXPECT_EQ(c.stdoutPipe().error().message(), "proc: stdoutPipe after Start");
  // The refused second Start and the late stdoutPipe left the run as it was, so it still ends with
  // success.
  EXPECT_TRUE(c.Wait());
  EXPECT_EQ(c.Wait().error().message(), "proc: Wait was already called");
}

TEST(Run, StandardStreams) {
  // No input and no sinks: /dev/null for all three (the answer goes to a file).
  TempDir tmp;
  // $$ names the outer shell even inside $(...), so the links are those of the program itself and
  // not of the substitution, whose output is a pipe. The result is kept in a variable and written
  // to a file because standard output is what is being tested.
  Cmd c = sh("l=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); echo \"$l\" > '" + tmp / "links" + "'");
  ASSERT_TRUE(c.Run());
  EXPECT_EQ(fileText(tmp / "links"), "/dev/null\n/dev/null\n/dev/null\n");

  // Input text, binary and larger than a pipe holds, while the output is read.
  std::string text(3 * 1024 * 1024, '\0');
  // 7 is odd, so i * 7 % 256 (0, 7, 14, ...) goes through all 256 byte values in each 256 bytes,
  // NUL and newline included.
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7 % 256);
  Cmd cat = CommandOpen({}, "cat", {});
  cat.stdinText = text;
  // Input must be fed while output is read. Otherwise cat would block on a full output pipe, stop
  // reading, and the writer would block as well.
  auto [echoed, err] = cat.Output();
  ASSERT_TRUE(err) << err.error().message();
  // A plain comparison, so that a failure does not print three megabytes.
  EXPECT_TRUE(echoed == text);

  // A program that never reads its input does not hold us up.
  Cmd deaf = sh("exit 0");
  deaf.stdinText = text;
  auto t0 = std::chrono::steady_clock::now();
  // Input left unread is no error; the exit status 0 decides.
  EXPECT_TRUE(deaf.Run());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

TEST(Run, EnvironmentAndFolder) {
  TempDir tmp;
  Cmd env = CommandOpen({}, "/usr/bin/env", {});
  env.env = std::vector<std::string>{"A=1", "B=two words", "C="};
  auto [out, err] = env.Output();
  ASSERT_TRUE(err) << err.error().message();
  // The list replaces the whole environment, so no variable of ours shows up, and "C=" stays as a
  // variable with an empty value.
  EXPECT_EQ(out, "A=1\nB=two words\nC=\n");

  Cmd pwd = CommandOpen({}, "/bin/pwd", {"-P"});
  pwd.dir = tmp.path();
  auto [here, err2] = pwd.Output();
  ASSERT_TRUE(err2);
  // "pwd -P" resolves symbolic links, so the expected path must be resolved too.
  EXPECT_EQ(here, std::filesystem::canonical(tmp.path()).string() + "\n");
}

TEST(Run, StdoutPipeForTheCallerToRead) {
  Cmd c = sh("printf hello; printf oops >&2");
  auto fd = c.stdoutPipe();
  ASSERT_TRUE(fd);
  ASSERT_TRUE(c.Start());
  std::string got;
  char buf[256];
  // Read to the end before Wait: read returns 0 once the program's end of the pipe is closed.
  // "oops" went to standard error and must not appear in got.
  for (ssize_t n; (n = ::read(*fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(*fd);
  EXPECT_TRUE(c.Wait());
  EXPECT_EQ(got, "hello");
}

TEST(Start, FailuresAreClear) {
  TempDir tmp;
  test::writeFile(tmp / "plain", "#!/bin/sh\n", 0644);
  struct Case {
    std::string path;
    std::string dir;
    // The message names the step that failed: "fork/exec" with the program, or "chdir" with the
    // folder.
    std::string want;
  };
  const Case cases[] = {
      {"/nonexistent/prog", "", "fork/exec /nonexistent/prog: No such file or directory"},
      {"vimbrel-no-such-program", "", "fork/exec vimbrel-no-such-program: No such file or directory"},
      {tmp / "plain", "", "fork/exec " + tmp / "plain" + ": Permission denied"},
      {tmp.path(), "", "fork/exec " + tmp.path() + ": Permission denied"},
      {"/bin/true", tmp / "gone", "chdir " + tmp / "gone" + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    Cmd cmd = CommandOpen({}, c.path, {});
    cmd.dir = c.dir;
    std::string out;
    cmd.stdoutSink = [&](std::string_view s) { out.append(s); };
    auto r = cmd.Start();
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().message(), c.want);
    // The program did not run, so this is a failure of Start and not an exit status such as a
    // shell's 126 or 127.
    EXPECT_FALSE(r.error().is(ErrExit));
    // A failed Start leaves the Cmd as if it had not been started.
    EXPECT_EQ(cmd.Wait().error().message(), "proc: not started");
  }
  EXPECT_TRUE(noChildren());
}

// The child gets 0, 1 and 2 and nothing else of ours, not even a descriptor opened
// without O_CLOEXEC.
TEST(Run, NoDescriptorOfOursIsInherited) {
  int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  // F_DUPFD gives the lowest free number from 100 up, without close-on-exec. A child that closed
  // just the low numbers would still show this one.
  int high = ::fcntl(leaky, F_DUPFD, 100);
  ASSERT_GE(high, 100);
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  auto [out, err] = CommandOpen({}, "/bin/ls", {"/proc/self/fd"}).Output();
  ::close(leaky);
  ::close(high);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  ASSERT_TRUE(err) << err.error().message();
  std::set<std::string> fds;
  for (std::size_t start = 0, nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1) {
    fds.insert(out.substr(start, nl - start));
  }
  // 3 is the folder ls itself opened to list.
  EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2", "3"}));
}

using Maker = Cmd (*)(std::stop_token, std::string_view, std::vector<std::string>);

TEST(Cancel, KillsARunningFfmpegAndLeavesNothing) {
  // The same cancel has to work through both builders.
  const std::pair<const char*, Maker> makers[] = {{"CommandOpen", &CommandOpen}, {"Command", &Command}};
  for (const auto& [label, make] : makers) {
    std::stop_source stop;
    Cmd c = make(stop.get_token(), "ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc", "-f", "null", "-"});
    std::string errors;
    // Collected so that the assertion below can say why FFmpeg ended too early.
    c.stderrSink = [&](std::string_view s) { errors.append(s); };
    ASSERT_TRUE(c.Start()) << label;
    const int pid = c.pid();
    std::this_thread::sleep_for(300ms);
    // Makes sure that the stop meets a running program; otherwise the checks that nothing is left
    // would prove little.
    ASSERT_FALSE(notRunning(pid)) << label << ": ffmpeg ended by itself: " << errors;
    stop.request_stop();
    auto r = c.Wait();
    ASSERT_FALSE(r) << label;
    EXPECT_EQ(r.error().message(), "signal: killed") << label;
    EXPECT_TRUE(r.error().is(ErrExit)) << label;
    // A zombie keeps its /proc entry until it is reaped, so the missing entry shows that Wait
    // killed and also reaped it.
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid))) << label;
    EXPECT_TRUE(groupGone(pid)) << label;
    EXPECT_TRUE(noChildren()) << label;
  }
}

// Reads "<pid>\n" that a script prints first.
struct PidSink {
  // The sink is called while the test polls in waitForPid, so text is shared between threads.
  std::mutex mu;
  std::string text;
  // The sink keeps a pointer to this object, so the PidSink must outlive the Cmd; the tests
  // declare it first for that reason.
  Sink sink() {
    return [this](std::string_view s) {
      std::lock_guard lock(mu);
      text.append(s);
    };
  }
  int waitForPid() {
    // Polls for about five seconds, then gives -1, which the callers check for.
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(mu);
        // Waits for the newline, as the number may arrive in pieces: "12" and then "34\n" must
        // give 1234, not 12. The lock is released before the sleep, so the sink can add text
        // meanwhile.
        if (auto nl = text.find('\n'); nl != std::string::npos) return std::stoi(text.substr(0, nl));
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }
};

// A grandchild that keeps our pipe open dies with the group, so Wait is not held up.
TEST(Cancel, EndsTheWholeGroup) {
  std::stop_source stop;
  PidSink ps;
  // "wait" keeps the shell running until the cancel, so both the shell and the sleep are alive
  // when the group is killed.
  Cmd c = sh("sleep 60 & echo $!; wait", {}, stop.get_token());
  c.stdoutSink = ps.sink();
  ASSERT_TRUE(c.Start());
  const int grandchild = ps.waitForPid();
  ASSERT_GT(grandchild, 0);
  stop.request_stop();
  auto r = c.Wait();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "signal: killed");
  EXPECT_TRUE(eventually([&] { return notRunning(grandchild); }));
  EXPECT_TRUE(eventually([&] { return groupGone(c.pid()); }))
      << "the grandchild, now init's, must have been killed and reaped";
}

// The end of a run ends what the program left behind in its group.
TEST(Run, WhatTheProgramLeftBehindEndsWithIt) {
  PidSink ps;
  // No "wait" here: the shell exits with 0 at once while the sleep still holds the output pipe.
  Cmd c = sh("sleep 60 & echo $!");
  c.stdoutSink = ps.sink();
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(c.Run());
  // Far below the 60 seconds of the sleep, so Run did not wait for it to let go of the pipe.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  const int grandchild = ps.waitForPid();
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(eventually([&] { return notRunning(grandchild); }));
  EXPECT_TRUE(eventually([&] { return groupGone(c.pid()); }))
      << "the grandchild, now init's, must have been killed and reaped";
}

TEST(Cancel, BeforeStartRunsNothing) {
  TempDir tmp;
  std::stop_source stop;
  stop.request_stop();
  Cmd c = sh("touch '" + tmp / "ran" + "'", {}, stop.get_token());
  auto r = c.Run();
  ASSERT_FALSE(r);
  // An error of its own, and not "signal: killed", because there was no process to kill.
  EXPECT_EQ(r.error().message(), "/bin/sh: not started: the run was cancelled");
  EXPECT_FALSE(std::filesystem::exists(tmp / "ran"));
}

TEST(Cancel, AfterTheEndDoesNothing) {
  std::stop_source stop;
  Cmd c = sh("exit 0", {}, stop.get_token());
  ASSERT_TRUE(c.Run());
  stop.request_stop();
  // The run was over before the stop, so its result must stay 0 and not turn into the -1 of a
  // killed program.
  EXPECT_EQ(c.exitCode(), 0);
}

TEST(Lifetime, ARunningProgramDiesWithItsCmd) {
  int pid = -1;
  {
    Cmd c = CommandOpen({}, "sleep", {"60"});
    ASSERT_TRUE(c.Start());
    pid = c.pid();
    // Moving a running Cmd keeps one owner of the run.
    Cmd moved = std::move(c);
    // The run goes with the move. At the end of this block both objects are destroyed, and just
    // one of them has a program to end.
    EXPECT_EQ(moved.pid(), pid);
  }
  // Checked at once, without eventually: the destructor returns after the program is dead and
  // reaped.
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));
  EXPECT_TRUE(noChildren());

  // Assigning over a running Cmd ends the run it had.
  Cmd a = CommandOpen({}, "sleep", {"60"});
  ASSERT_TRUE(a.Start());
  pid = a.pid();
  // The assignment itself has to kill and reap the sleep; the new command is not started until Run
  // below.
  a = CommandOpen({}, "/bin/true", {});
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));
  EXPECT_TRUE(a.Run());
  EXPECT_TRUE(noChildren());
}

// Programs die with the server, not with the thread that started them.
TEST(Lifetime, OutlivesTheStartingThreadNotTheServer) {
  Cmd c = CommandOpen({}, "sleep", {"60"});
  // On Linux a parent-death signal is sent when the thread that made the child ends, not when the
  // whole process does. A starting thread that ends at once brings that case about.
  std::thread([&] { ASSERT_TRUE(c.Start()); }).join();
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(notRunning(c.pid())) << "killed when the starting thread ended";

  // A process of its own that starts a program and then ends without waiting.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t server = ::fork();
  if (server == 0) {
    ::close(report[0]);
    // fork copies just the calling thread, so Start has to work here even though threads the
    // parent had are missing.
    Cmd orphan = CommandOpen({}, "sleep", {"60"});
    int pid = orphan.Start() ? orphan.pid() : -1;
    // _exit runs no destructors, so orphan does not end its program the way a destroyed Cmd does.
    // The sleep has to die because this process did.
    if (::write(report[1], &pid, sizeof pid) != sizeof pid) ::_exit(1);
    ::_exit(0);
  }
  ::close(report[1]);
  int orphan = -1;
  // Our copy of the write end is closed by now, so a child that dies early gives a read of 0 bytes
  // here instead of a wait without end.
  ASSERT_EQ(::read(report[0], &orphan, sizeof orphan), static_cast<ssize_t>(sizeof orphan));
  ::close(report[0]);
  // The child sends -1 when its Start failed.
  ASSERT_GT(orphan, 0);
  ASSERT_EQ(::waitpid(server, nullptr, 0), server);
  EXPECT_TRUE(eventually([&] { return notRunning(orphan); })) << "outlived the process that started it";
}

TEST(Concurrency, ManyRunsAtOnceLeakNothing) {
  ASSERT_TRUE(CommandOpen({}, "/bin/true", {}).Run());  // the spawner thread exists now
  // Counted after one complete run, so descriptors that the first run opens for good are not taken
  // for leaks.
  const int before = test::openDescriptors();
  constexpr int kThreads = 50, kRuns = 2;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &good] {
      for (int i = 0; i < kRuns; ++i) {
        // Different for each run, such as "7-1" for thread 7, round 1, so output that reached the
        // wrong run would be noticed.
        const std::string word = std::to_string(t) + "-" + std::to_string(i);
        // Even threads just read output; odd ones also feed input through cat, so both directions
        // are in use at the same time.
        Cmd c = (t % 2 == 0) ? CommandOpen({}, "/bin/echo", {word}) : CommandOpen({}, "cat", {});
        if (t % 2 != 0) c.stdinText = word + "\n";
        auto [out, err] = c.Output();
        if (err && out == word + "\n") ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, kThreads * kRuns);
  // 100 runs later the count is the same, so no run left a descriptor open.
  EXPECT_EQ(test::openDescriptors(), before);
  EXPECT_TRUE(noChildren());
}

}  // namespace
}  // namespace vimbrel::proc
