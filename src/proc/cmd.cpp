// Cmd: one run of an outside program, its pipes, its cancellation and its end.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/format.h"
#include "base/os.h"
#include "base/text.h"
#include "proc/proc.h"
#include "proc/sandbox.h"
#include "proc/spawn.h"
#include "proc/tail.h"

namespace vimbrel::proc {

const Error ErrExit("the program did not exit successfully");

namespace {

using os::Fd;

Result<std::pair<Fd, Fd>> makePipe() {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return fail(strf("proc: pipe: %s", os::errnoText(errno)));
  return std::pair<Fd, Fd>{Fd(p[0]), Fd(p[1])};
}

// Copies a pipe into a sink until every writer has closed it.
void drain(Fd fd, const Sink& sink) {
  std::string buf(64 * 1024, '\0');
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n > 0) {
      sink(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

// Writes the program's input and closes it. A program that stops reading or exits
// early ends the writing (EPIPE); SIGPIPE is blocked on this thread so that it cannot
// end the server, and a blocked, thread-directed SIGPIPE is dropped when the thread ends.
void feed(Fd fd, const std::string& text) {
  sigset_t pipeSig;
  ::sigemptyset(&pipeSig);
  ::sigaddset(&pipeSig, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipeSig, nullptr);
  (void)os::writeAll(fd.get(), text);
}

std::string signalName(int sig) {
  if (sig == SIGKILL) return "killed";
  const char* d = ::sigdescr_np(sig);
  std::string s = d != nullptr ? d : strf("signal %d", sig);
  return text::asciiLower(s);
}

}  // namespace

struct Cmd::State {
  std::stop_token stop;
  std::string name;
  bool started = false;
  bool waited = false;
  bool combined = false;  // standard error goes where standard output goes
  bool pipeTaken = false;
  Fd pipeWrite;           // the child's end of stdoutPipe(), until Start
  pid_t pid = -1;
  int exitCode = -1;
  std::vector<std::thread> threads;

  // The stop callback may fire on any thread at any time; the process id is only ours
  // until the process is reaped, so killing and reaping exclude each other.
  std::mutex mu;
  bool reaped = false;

  struct Killer {
    State* st;
    void operator()() const noexcept { st->killGroup(); }
  };
  std::optional<std::stop_callback<Killer>> onStop;

  void killGroup() noexcept {
    std::lock_guard lock(mu);
    if (!reaped && pid > 0) ::kill(-pid, SIGKILL);
  }

  Result<void> wait();

  ~State() {
    // A program still running when its Cmd goes is killed and reaped, never left behind.
    if (started && !waited) {
      killGroup();
      (void)wait();
    }
  }
};

Result<void> Cmd::State::wait() {
  waited = true;
  // Wait for the end without reaping: while the process is a zombie its id, and so its
  // group's id, cannot be taken by another process, which makes the kill below safe.
  siginfo_t info{};
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  } while (r < 0 && errno == EINTR);
  int waitErr = r < 0 ? errno : 0;
  int status = 0;
  {
    std::lock_guard lock(mu);
    if (waitErr == 0) {
      // Whatever the program left in its group ends with it (and a grandchild holding
      // one of our pipes open would otherwise keep the readers below waiting).
      ::kill(-pid, SIGKILL);
      pid_t w;
      do {
        w = ::waitpid(pid, &status, 0);
      } while (w < 0 && errno == EINTR);
      if (w < 0) waitErr = errno;
    }
    reaped = true;
  }
  onStop.reset();
  for (auto& t : threads) t.join();
  threads.clear();

  if (waitErr != 0) return fail(strf("proc: wait: %s", os::errnoText(waitErr)));
  if (WIFEXITED(status)) {
    exitCode = WEXITSTATUS(status);
    if (exitCode == 0) return {};
    return std::unexpected(Error(strf("exit status %d", exitCode), ErrExit));
  }
  exitCode = -1;
  std::string msg = "signal: " + signalName(WTERMSIG(status));
  if (WCOREDUMP(status)) msg += " (core dumped)";
  return std::unexpected(Error(msg, ErrExit));
}

Cmd::Cmd() : st_(std::make_unique<State>()) {}
Cmd::Cmd(Cmd&&) noexcept = default;
Cmd& Cmd::operator=(Cmd&&) noexcept = default;
Cmd::~Cmd() = default;

Result<int> Cmd::stdoutPipe() {
  if (!st_) return fail("proc: the command was moved away");
  if (st_->started) return fail("proc: stdoutPipe after Start");
  if (stdoutSink || st_->pipeTaken) return fail("proc: Stdout already set");
  auto p = makePipe();
  if (!p) return std::unexpected(p.error());
  st_->pipeWrite = std::move(p->second);
  st_->pipeTaken = true;
  return p->first.release();
}

Result<void> Cmd::Start() {
  if (!st_) return fail("proc: the command was moved away");
  State& st = *st_;
  if (st.started) return fail("proc: already started");
  if (st.pipeTaken && stdoutSink) return fail("proc: Stdout already set");
  if (st.stop.stop_requested()) return fail(strf("%s: not started: the run was cancelled", st.name));

  // A program never reads the server's own input: it gets /dev/null unless it is given
  // text. (This is also all there is to hiding it: there is no window to hide.)
  Fd devnull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (devnull.get() < 0) return fail(strf("proc: open /dev/null: %s", os::errnoText(errno)));

  Fd inRead, inWrite, outRead, outWrite, errRead, errWrite;
  auto pipeInto = [](Fd& r, Fd& w) -> Result<void> {
    auto p = makePipe();
    if (!p) return std::unexpected(p.error());
    r = std::move(p->first);
    w = std::move(p->second);
    return {};
  };
  if (!stdinText.empty()) {
    if (auto ok = pipeInto(inRead, inWrite); !ok) return ok;
  }
  if (st.pipeTaken) {
    outWrite = std::move(st.pipeWrite);
  } else if (stdoutSink) {
    if (auto ok = pipeInto(outRead, outWrite); !ok) return ok;
  }
  if (!st.combined && stderrSink) {
    if (auto ok = pipeInto(errRead, errWrite); !ok) return ok;
  }

  detail::SpawnRequest req;
  req.name = st.name;
  req.path = path;
  req.argv.reserve(args.size() + 1);
  req.argv.push_back(path);
  req.argv.insert(req.argv.end(), args.begin(), args.end());
  // An input named from the run's own working folder is found only now.
  if (box_) readInputsFrom(*box_, st.name, args, dir);
  // A boxed tool gets no way to the desktop session's sockets, even by name.
  if (box_) {
    req.env = env ? boxedEnvironment(*env) : boxedEnvironment();
  } else {
    req.env = env;
  }
  req.dir = dir;
  req.in = inRead.get() >= 0 ? inRead.get() : devnull.get();
  req.out = outWrite.get() >= 0 ? outWrite.get() : devnull.get();
  req.err = st.combined ? req.out : (errWrite.get() >= 0 ? errWrite.get() : devnull.get());
  req.box = box_.get();

  auto pid = detail::spawn(req);
  // The child has its copies (or there is no child): ours must go, or the readers would
  // never see the end of the output.
  inRead.reset();
  outWrite.reset();
  errWrite.reset();
  devnull.reset();
  if (!pid) return std::unexpected(pid.error());
  st.pid = *pid;
  st.started = true;

  try {
    if (outRead.get() >= 0) st.threads.emplace_back([fd = std::move(outRead), sink = stdoutSink]() mutable { drain(std::move(fd), sink); });
    if (errRead.get() >= 0) st.threads.emplace_back([fd = std::move(errRead), sink = stderrSink]() mutable { drain(std::move(fd), sink); });
    if (inWrite.get() >= 0) st.threads.emplace_back([fd = std::move(inWrite), text = stdinText]() mutable { feed(std::move(fd), text); });
  } catch (const std::system_error& e) {
    // The run cannot be watched: end it now rather than leave it unread.
    st.killGroup();
    (void)st.wait();
    return fail(strf("proc: %s: %s", st.name, e.what()));
  }
  // Registered last: if the stop came already, this kills the program at once.
  st.onStop.emplace(st.stop, State::Killer{&st});
  return {};
}

Result<void> Cmd::Wait() {
  if (!st_) return fail("proc: the command was moved away");
  if (!st_->started) return fail("proc: not started");
  if (st_->waited) return fail("proc: Wait was already called");
  return st_->wait();
}

Result<void> Cmd::Run() {
  if (auto started = Start(); !started) return started;
  return Wait();
}

std::pair<std::string, Result<void>> Cmd::Output() {
  if (!st_) return {"", fail("proc: the command was moved away")};
  if (stdoutSink || st_->pipeTaken) return {"", fail("proc: Stdout already set")};
  std::string out;
  stdoutSink = [&out](std::string_view s) { out.append(s); };
  std::shared_ptr<Tail> tail;
  if (!stderrSink) {
    tail = std::make_shared<Tail>();
    stderrSink = [tail](std::string_view s) { tail->write(s); };
  }
  Result<void> r = Run();
  // The sinks point into this frame.
  stdoutSink = nullptr;
  if (tail) stderrSink = nullptr;
  if (!r && tail && r.error().is(ErrExit)) r = std::unexpected(r.error().withDetail(tail->bytes()));
  return {std::move(out), std::move(r)};
}

std::pair<std::string, Result<void>> Cmd::CombinedOutput() {
  if (!st_) return {"", fail("proc: the command was moved away")};
  if (stdoutSink || st_->pipeTaken) return {"", fail("proc: Stdout already set")};
  if (stderrSink) return {"", fail("proc: Stderr already set")};
  // One pipe for both, so the two keep the order in which the program wrote them.
  std::string out;
  stdoutSink = [&out](std::string_view s) { out.append(s); };
  st_->combined = true;
  Result<void> r = Run();
  stdoutSink = nullptr;
  st_->combined = false;
  return {std::move(out), std::move(r)};
}

int Cmd::exitCode() const { return st_ ? st_->exitCode : -1; }
int Cmd::pid() const { return st_ ? st_->pid : -1; }
bool Cmd::boxed() const { return box_ != nullptr; }

Cmd command(std::stop_token stop, std::string_view name, bool sandboxWanted, std::vector<std::string> args) {
  Cmd c;
  c.path = find(name);
  c.args = confine(name, std::move(args));
  c.st_->stop = std::move(stop);
  c.st_->name = std::string(name);
  // Only the tools that parse files from anywhere are boxed; the sandbox may still
  // decline (an exempted word, an unwritable output folder, no sandbox on this system).
  if (sandboxWanted && (name == "ffmpeg" || name == "ffprobe")) c.box_ = sandbox(name, c.path, c.args);
  return c;
}

Cmd Command(std::stop_token stop, std::string_view name, std::vector<std::string> args) {
  return command(std::move(stop), name, true, std::move(args));
}

Cmd CommandOpen(std::stop_token stop, std::string_view name, std::vector<std::string> args) {
  return command(std::move(stop), name, false, std::move(args));
}

}  // namespace vimbrel::proc
