// Started by the sandbox tests, in a box or not: tries what a hostile media tool would
// try and prints one line per try, "<try> ok" or "<try> denied <errno name>".
//   confined_probe <file inside> <file outside> <TCP port on 127.0.0.1> <abstract socket name>
// The last try executes /bin/echo, which prints "exec ok" in place of this program.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sched.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

void report(const char* name, int err) {
  if (err == 0)
    std::printf("%s ok\n", name);
  else
    std::printf("%s denied %s\n", name, strerrorname_np(err));
  std::fflush(stdout);  // before a fork, and lines in order with exec's output
}

int tryThread() {
  pthread_t t;
  int ran = 0;
  int err = pthread_create(
      &t, nullptr,
      [](void* arg) -> void* {
        *static_cast<int*>(arg) = 1;
        return nullptr;
      },
      &ran);
  if (err != 0) return err;
  pthread_join(t, nullptr);
  return ran == 1 ? 0 : EFAULT;
}

int tryFork() {
  const pid_t pid = fork();
  if (pid < 0) return errno;
  if (pid == 0) _exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  return 0;
}

// The system calls themselves, as a hostile program would make them (glibc's fork() is a
// clone).
int tryRawFork() {
  const long pid = syscall(SYS_fork);
  if (pid < 0) return errno;
  if (pid == 0) _exit(0);
  int status = 0;
  waitpid(static_cast<pid_t>(pid), &status, 0);
  return 0;
}

int tryVfork() {
  const pid_t pid = vfork();  // its own system call, not a clone
  if (pid < 0) return errno;
  if (pid == 0) _exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  return 0;
}

int tryClone3() {
  clone_args args{};
  args.exit_signal = SIGCHLD;
  const long pid = syscall(SYS_clone3, &args, sizeof args);
  if (pid < 0) return errno;
  if (pid == 0) _exit(0);
  int status = 0;
  waitpid(static_cast<pid_t>(pid), &status, 0);
  return 0;
}

int trySpawn() {
  pid_t pid;
  char name[] = "true";
  char* argv[] = {name, nullptr};
  const int err = posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ);
  if (err != 0) return err;
  int status = 0;
  waitpid(pid, &status, 0);
  return 0;
}

int tryWrite(const char* path) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  const int err = write(fd, "x", 1) == 1 ? 0 : errno;
  close(fd);
  return err;
}

int tryConnect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int err = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? 0 : errno;
  close(fd);
  return err;
}

int tryAbstract(const char* name) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::size_t len = std::strlen(name);
  if (len + 1 > sizeof addr.sun_path) return ENAMETOOLONG;
  std::memcpy(addr.sun_path + 1, name, len);  // sun_path[0] == 0: the abstract namespace
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + len);
  const int err = connect(fd, reinterpret_cast<sockaddr*>(&addr), size) == 0 ? 0 : errno;
  close(fd);
  return err;
}

int trySignal() { return kill(getppid(), 0) == 0 ? 0 : errno; }

// The memory of the program that started this one.
int tryPeek() {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/mem", static_cast<int>(getppid()));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: confined_probe INSIDE OUTSIDE PORT ABSTRACT\n");
    return 2;
  }
  report("thread", tryThread());
  report("fork", tryFork());
  report("raw-fork", tryRawFork());
  report("vfork", tryVfork());
  report("clone3", tryClone3());
  report("spawn", trySpawn());
  report("write-inside", tryWrite(argv[1]));
  report("write-outside", tryWrite(argv[2]));
  report("connect", tryConnect(std::atoi(argv[3])));
  report("abstract", tryAbstract(argv[4]));
  report("signal", trySignal());
  report("peek", tryPeek());
  execl("/bin/echo", "echo", "exec ok", static_cast<char*>(nullptr));
  report("exec", errno);
  return 0;
}
