// The Linux layer under Cmd: fork and exec from one long-lived thread.
//
// Every program is forked by one spawner thread that lives as long as the server. The
// child asks for SIGKILL when its parent goes (PR_SET_PDEATHSIG), and Linux sends that
// signal when the *thread* that forked it exits, not the process: forked from a request
// thread, which comes and goes, FFmpeg would die with the request's thread; forked from
// the spawner, it dies with the server.
//
// The server is multithreaded, so between fork and exec the child may only make
// async-signal-safe calls: another thread may have held the allocator's or any other
// lock at the moment of the fork, and in the child that lock is never released.
// Everything is therefore prepared in the parent (argv and envp as char* arrays, the
// descriptors, the folder, the sandbox) and the child only makes system calls.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/format.h"
#include "base/os.h"
#include "proc/lookup.h"
#include "proc/sandbox.h"
#include "proc/spawn.h"

extern char** environ;

namespace vimbrel::proc::detail {

namespace {

// What the child writes to the status pipe when it cannot exec; nothing (EOF when the
// pipe's O_CLOEXEC end closes at exec) means the program runs.
enum Stage : int { kSetup = 1, kChdir = 2, kBox = 3, kExec = 4 };
struct ChildStatus {
  int stage;
  int err;
};

// All the child reads: plain pointers into memory the parent prepared.
struct Prepared {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* dir = nullptr;  // nullptr: stay in ours
  int in = -1, out = -1, err = -1;
  const Box* box = nullptr;
  int maxFd = 0;              // for the close_range fallback
  pid_t parent = 0;
  int statusFd = -1;
};

[[noreturn]] void childFails(int statusFd, int stage, int err) noexcept {
  const ChildStatus s{stage, err};
  ssize_t ignored = ::write(statusFd, &s, sizeof s);
  (void)ignored;
  ::_exit(127);
}

// Between fork and exec: system calls only, no allocation, no locks.
[[noreturn]] void runChild(const Prepared& p) noexcept {
  // A group of its own, so that a cancel or the end of a run can kill the program with
  // everything it started (kill(-pgid)), and so that the terminal's signals for the
  // server do not reach it.
  if (::setpgid(0, 0) != 0) childFails(p.statusFd, kSetup, errno);
  // Dies with the server. The parent may have died before this line: then no signal
  // will come, so look.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) childFails(p.statusFd, kSetup, errno);
  if (::getppid() != p.parent) ::_exit(127);

  // The spawner thread blocks every signal, so no handler of the server can run here.
  // Handlers would be dropped by exec anyway; resetting them first makes unblocking
  // safe. SIGPIPE and SIGCHLD ignored by the server would stay ignored across exec and
  // change how the program behaves, so they go back to the default too.
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    struct sigaction sa{};
    if (::sigaction(sig, nullptr, &sa) != 0) continue;
    const bool handled = sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN;
    const bool ignoredButMatters = sa.sa_handler == SIG_IGN && (sig == SIGPIPE || sig == SIGCHLD);
    if (handled || ignoredButMatters) {
      struct sigaction dfl{};
      dfl.sa_handler = SIG_DFL;
      ::sigaction(sig, &dfl, nullptr);
    }
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  // The parent made sure that these are all 3 or above, so no dup2 here overwrites a
  // source another one still needs; dup2 clears O_CLOEXEC on the copy.
  if (::dup2(p.in, 0) < 0 || ::dup2(p.out, 1) < 0 || ::dup2(p.err, 2) < 0) {
    childFails(p.statusFd, kSetup, errno);
  }
  // No descriptor of ours survives the exec: the server's sockets, files and other
  // children's pipes. Marked close-on-exec rather than closed, so the status pipe and
  // whatever the sandbox prepared keep working until the exec.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    // Kernels before 5.11.
    for (int fd = 3; fd < p.maxFd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  if (p.dir != nullptr && ::chdir(p.dir) != 0) childFails(p.statusFd, kChdir, errno);
  // A box that was promised is never silently dropped: it applies or the program does
  // not run.
  if (p.box != nullptr) {
    if (int e = p.box->applyInChild(); e != 0) childFails(p.statusFd, kBox, e);
  }
  ::execve(p.path, p.argv, p.envp);
  childFails(p.statusFd, kExec, errno);
}

// One fork for the spawner thread to make, and what came of it.
struct Job {
  Prepared prep;
  pid_t pid = -1;
  int statusFd = -1;  // the read end of the status pipe
  int err = 0;
  bool done = false;
};

class Spawner {
 public:
  // The process's spawner, started on first use. A process forked from this one (without
  // exec) has no spawner thread, so it makes its own. nullptr when no thread could be
  // started.
  static Spawner* get() {
    static std::mutex m;
    static Spawner* current = nullptr;
    static pid_t owner = 0;
    std::lock_guard lock(m);
    if (current == nullptr || owner != ::getpid()) {
      // Never destroyed: the thread runs until the process ends, and a detached thread
      // must not outlive the objects it waits on.
      auto* s = new Spawner;
      try {
        std::thread([s] { s->loop(); }).detach();
      } catch (const std::system_error&) {
        delete s;
        return nullptr;
      }
      current = s;
      owner = ::getpid();
    }
    return current;
  }

  // Hands the job to the spawner thread and waits until it forked.
  void run(Job& job) {
    std::unique_lock lock(mu_);
    queue_.push_back(&job);
    work_.notify_one();
    done_.wait(lock, [&] { return job.done; });
  }

 private:
  void loop() {
    // No signal for the process is ever delivered to this thread, so none can interrupt
    // a fork, and children start with every signal blocked until they are ready.
    sigset_t all;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, nullptr);
    for (;;) {
      Job* job = nullptr;
      {
        std::unique_lock lock(mu_);
        work_.wait(lock, [&] { return !queue_.empty(); });
        job = queue_.front();
        queue_.pop_front();
      }
      forkOne(*job);
      {
        std::lock_guard lock(mu_);
        job->done = true;
      }
      done_.notify_all();
    }
  }

  static void forkOne(Job& job) {
    int status[2];
    if (::pipe2(status, O_CLOEXEC) != 0) {
      job.err = errno;
      return;
    }
    Prepared p = job.prep;
    p.statusFd = status[1];
    p.parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) runChild(p);
    const int e = errno;
    ::close(status[1]);
    if (pid < 0) {
      ::close(status[0]);
      job.err = e;
      return;
    }
    // The child does this itself as well; whichever comes first, the group exists before
    // anyone can kill it.
    ::setpgid(pid, pid);
    job.pid = pid;
    job.statusFd = status[0];
  }

  std::mutex mu_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<Job*> queue_;
};

// A descriptor the child can dup2 from without clobbering 0, 1 or 2.
class HighFd {
 public:
  explicit HighFd(int fd) : fd_(fd) {
    if (fd_ >= 0 && fd_ < 3) {
      dup_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 3);
      if (dup_ >= 0) fd_ = dup_;
    }
  }
  ~HighFd() {
    if (dup_ >= 0) ::close(dup_);
  }
  HighFd(const HighFd&) = delete;
  HighFd& operator=(const HighFd&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
  int dup_ = -1;
};

std::vector<char*> pointers(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

Result<pid_t> spawn(const SpawnRequest& req) {
  // A bare name is looked up on PATH here, as execvp would in the child, because execvp
  // is not safe after a fork in a multithreaded process.
  std::string path = req.path;
  if (path.find('/') == std::string::npos) {
    path = lookPath(req.path);
    if (path.empty()) return fail(strf("fork/exec %s: %s", req.path, os::errnoText(ENOENT)));
  }

  std::vector<std::string> envCopy;
  if (!req.env) {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) envCopy.emplace_back(*e);
  }
  const std::vector<char*> argv = pointers(req.argv);
  const std::vector<char*> envp = pointers(req.env ? *req.env : envCopy);

  const HighFd in(req.in), out(req.out), err(req.out == req.err ? -1 : req.err);
  if (in.fd() < 3 || out.fd() < 3 || (req.out != req.err && err.fd() < 3)) {
    return fail(strf("fork/exec %s: %s", path, os::errnoText(EBADF)));
  }

  struct rlimit lim{};
  int maxFd = 65536;
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < (1u << 20)) {
    maxFd = static_cast<int>(lim.rlim_cur);
  }

  Job job;
  job.prep.path = path.c_str();
  job.prep.argv = argv.data();
  job.prep.envp = envp.data();
  job.prep.dir = req.dir.empty() ? nullptr : req.dir.c_str();
  job.prep.in = in.fd();
  job.prep.out = out.fd();
  job.prep.err = req.out == req.err ? out.fd() : err.fd();
  job.prep.box = req.box;
  job.prep.maxFd = maxFd;

  Spawner* spawner = Spawner::get();
  if (spawner == nullptr) return fail(strf("fork/exec %s: the thread that starts programs could not be started", path));
  spawner->run(job);
  if (job.pid < 0) return fail(strf("fork/exec %s: %s", path, os::errnoText(job.err)));

  // Waiting for the exec happens here, on the caller's thread, so that the spawner is
  // free for the next fork meanwhile.
  ChildStatus st{};
  ssize_t n;
  do {
    n = ::read(job.statusFd, &st, sizeof st);
  } while (n < 0 && errno == EINTR);
  const int readErr = n < 0 ? errno : EIO;
  ::close(job.statusFd);
  if (n == 0) return job.pid;

  // The child did not exec and has exited (or is about to): reap it.
  while (::waitpid(job.pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (n != static_cast<ssize_t>(sizeof st)) st = ChildStatus{kSetup, readErr};
  switch (st.stage) {
    case kChdir:
      return fail(strf("chdir %s: %s", req.dir, os::errnoText(st.err)));
    case kBox:
      return fail(strf("%s: the sandbox could not be applied: %s", req.name, os::errnoText(st.err)));
    default:
      return fail(strf("fork/exec %s: %s", path, os::errnoText(st.err)));
  }
}

}  // namespace vimbrel::proc::detail
