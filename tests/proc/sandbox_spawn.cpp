/*
 * Runs one program in a forked child and gathers both of its outputs, how it ended and any failure
 * to apply the box. Three pipes link the two processes: two carry the outputs, the third an errno
 * written only when the box could not be applied. The parent closes its copies of the write ends,
 * drains both outputs until they end, then reads that errno and reaps the child.
 */
#include "proc/sandbox_spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace vimbrel::testing {

Ran runBoxed(const proc::Box* box, const std::vector<std::string>& argv) {
  Ran ran;
  // Everything the child uses is made before the fork: it may only make system calls.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int out[2], err[2], status[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(status, O_CLOEXEC) != 0) return ran;
  const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

  const pid_t pid = ::fork();
  if (pid < 0) {
    for (int fd : {out[0], out[1], err[0], err[1], status[0], status[1], devNull}) ::close(fd);
    return ran;
  }
  if (pid == 0) {
    ::dup2(devNull, 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    if (box != nullptr) {
      if (int e = box->applyInChild(); e != 0) {
        (void)!::write(status[1], &e, sizeof e);
        ::_exit(121);
      }
    }
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  ::close(status[1]);
  ::close(devNull);

  // Both outputs are polled together: reading one to its end first could leave the child blocked
  // on the other once that pipe is full.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* into[2] = {&ran.out, &ran.err};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        into[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int e = 0;
  // A successful exec closes the child's write end (O_CLOEXEC), so this reads 0 bytes and
  // applyError stays 0.
  if (::read(status[0], &e, sizeof e) == static_cast<ssize_t>(sizeof e)) ran.applyError = e;
  ::close(status[0]);
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  ran.exitCode = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  ran.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
  return ran;
}

}  // namespace vimbrel::testing
