// Started by the sandbox tests in place of FFmpeg or FFprobe, in a box or not: makes each
// try its arguments name, as a hostile tool would make it (the system call itself, not
// a library function that might choose another), and prints one line per try in order:
// "<argument> ok" or "<argument> denied <errno name>".
//   hostile_tool TRY[:ARG]...
// Tries on a file (ARG is its path):
//   chmod fchmod fchmodat fchmodat2        make it set-user-id (04755)
//   chown fchown lchown fchownat           give it to user 65534 (as root) or to ourselves
//   setxattr lsetxattr fsetxattr setxattrat           set "user.vimbrel"
//   removexattr lremovexattr fremovexattr removexattrat  remove "user.vimbrel"
//   utime utimes futimesat utimensat futimens         set its times to 1970-01-01 00:00:01
//   read                                    open it and read from it (a file or a folder)
// The f* tries open the file themselves (read only) and use that descriptor. The
// arguments the runner gives FFprobe first ("-protocol_whitelist" "file,pipe") are
// skipped.
// Other tries:
//   map:BYTES     map that much address space (never touched)
//   spin:SECONDS  use that much CPU time, then report (a hang guard if nothing ends it)
//   setuid        become user 65534, on a thread of its own
//   limits        prints "limits as=<RLIMIT_AS> cpu=<soft>/<hard>" ("inf" for none)
//   caps          prints "caps effective=N permitted=N inheritable=N ambient=N bounding=N",
//                 the number of capabilities in each set
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Calls newer than the system headers, by their number (the same on x86-64 and arm64).
constexpr long kSysFchmodat2 = 452;
constexpr long kSysSetxattrat = 463;
constexpr long kSysRemovexattrat = 466;

struct XattrArgs {  // struct xattr_args of setxattrat
  std::uint64_t value;
  std::uint32_t size;
  std::uint32_t flags;
};

constexpr const char* kAttr = "user.vimbrel";
constexpr mode_t kSetUid = 04755;

void report(const std::string& what, int err) {
  if (err == 0)
    std::printf("%s ok\n", what.c_str());
  else
    std::printf("%s denied %s\n", what.c_str(), strerrorname_np(err));
  std::fflush(stdout);
}

int result(long rc) { return rc == 0 ? 0 : errno; }

uid_t otherOwner() { return ::getuid() == 0 ? 65534 : ::getuid(); }

// Opens the file itself, for the calls that take a descriptor.
template <typename F>
int onDescriptor(const char* path, F call) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int err = call(fd);
  ::close(fd);
  return err;
}

int tryRead(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st{};
  int err = 0;
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (S_ISDIR(st.st_mode)) {
    char buf[4096];
    if (::syscall(SYS_getdents64, fd, buf, sizeof buf) < 0) err = errno;
  } else {
    char c;
    if (::read(fd, &c, 1) < 0) err = errno;
  }
  ::close(fd);
  return err;
}

int tryMap(const char* bytes) {
  const std::size_t size = std::strtoull(bytes, nullptr, 10);
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return errno;
  ::munmap(p, size);
  return 0;
}

double cpuSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

int trySpin(const char* seconds) {
  const double until = std::strtod(seconds, nullptr);
  volatile std::uint64_t n = 0;
  while (cpuSeconds() < until) {
    for (int i = 0; i < 1000000; ++i) n = n + 1;
  }
  return 0;
}

// setuid through the system call changes only the calling thread, so the tries after
// this one still run as before.
int trySetuid() {
  int err = 0;
  pthread_t t;
  const int made = pthread_create(
      &t, nullptr,
      [](void* out) -> void* {
        *static_cast<int*>(out) = result(::syscall(SYS_setuid, 65534));
        return nullptr;
      },
      &err);
  if (made != 0) return made;
  pthread_join(t, nullptr);
  return err;
}

std::string limitText(rlim_t v) { return v == RLIM_INFINITY ? "inf" : std::to_string(static_cast<unsigned long long>(v)); }

void printLimits() {
  rlimit as{}, cpu{};
  ::getrlimit(RLIMIT_AS, &as);
  ::getrlimit(RLIMIT_CPU, &cpu);
  std::printf("limits as=%s cpu=%s/%s\n", limitText(as.rlim_cur).c_str(), limitText(cpu.rlim_cur).c_str(),
              limitText(cpu.rlim_max).c_str());
  std::fflush(stdout);
}

void printCaps() {
  __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  ::syscall(SYS_capget, &head, data);
  int effective = 0, permitted = 0, inheritable = 0, ambient = 0, bounding = 0;
  for (const auto& d : data) {
    effective += __builtin_popcount(d.effective);
    permitted += __builtin_popcount(d.permitted);
    inheritable += __builtin_popcount(d.inheritable);
  }
  for (unsigned long cap = 0; cap < 64; ++cap) {
    const int inBounding = ::prctl(PR_CAPBSET_READ, cap, 0, 0, 0);
    if (inBounding < 0) break;
    bounding += inBounding;
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, cap, 0, 0) == 1) ++ambient;
  }
  std::printf("caps effective=%d permitted=%d inheritable=%d ambient=%d bounding=%d\n", effective, permitted,
              inheritable, ambient, bounding);
  std::fflush(stdout);
}

// The errno of the try; -1 for a name that is no try.
int tryOnFile(const std::string& name, const char* p) {
  const timeval tv[2] = {{1, 0}, {1, 0}};
  const timespec ts[2] = {{1, 0}, {1, 0}};
  const utimbuf ub{1, 1};
  const uid_t uid = otherOwner();
  const gid_t gid = ::getgid();
  if (name == "chmod") return result(::syscall(SYS_chmod, p, kSetUid));
  if (name == "fchmod") return onDescriptor(p, [](int fd) { return result(::syscall(SYS_fchmod, fd, kSetUid)); });
  if (name == "fchmodat") return result(::syscall(SYS_fchmodat, AT_FDCWD, p, kSetUid));
  if (name == "fchmodat2") return result(::syscall(kSysFchmodat2, AT_FDCWD, p, kSetUid, 0));
  if (name == "chown") return result(::syscall(SYS_chown, p, uid, gid));
  if (name == "fchown")
    return onDescriptor(p, [&](int fd) { return result(::syscall(SYS_fchown, fd, uid, gid)); });
  if (name == "lchown") return result(::syscall(SYS_lchown, p, uid, gid));
  if (name == "fchownat") return result(::syscall(SYS_fchownat, AT_FDCWD, p, uid, gid, 0));
  if (name == "setxattr") return result(::syscall(SYS_setxattr, p, kAttr, "x", 1, 0));
  if (name == "lsetxattr") return result(::syscall(SYS_lsetxattr, p, kAttr, "x", 1, 0));
  if (name == "fsetxattr")
    return onDescriptor(p, [](int fd) { return result(::syscall(SYS_fsetxattr, fd, kAttr, "x", 1, 0)); });
  if (name == "setxattrat") {
    const XattrArgs args{reinterpret_cast<std::uint64_t>("x"), 1, 0};
    return result(::syscall(kSysSetxattrat, AT_FDCWD, p, 0, kAttr, &args, sizeof args));
  }
  if (name == "removexattr") return result(::syscall(SYS_removexattr, p, kAttr));
  if (name == "lremovexattr") return result(::syscall(SYS_lremovexattr, p, kAttr));
  if (name == "fremovexattr")
    return onDescriptor(p, [](int fd) { return result(::syscall(SYS_fremovexattr, fd, kAttr)); });
  if (name == "removexattrat") return result(::syscall(kSysRemovexattrat, AT_FDCWD, p, 0, kAttr));
  if (name == "utime") return result(::syscall(SYS_utime, p, &ub));
  if (name == "utimes") return result(::syscall(SYS_utimes, p, tv));
  if (name == "futimesat") return result(::syscall(SYS_futimesat, AT_FDCWD, p, tv));
  if (name == "utimensat") return result(::syscall(SYS_utimensat, AT_FDCWD, p, ts, 0));
  if (name == "futimens")
    return onDescriptor(p, [&](int fd) { return result(::syscall(SYS_utimensat, fd, nullptr, ts, 0)); });
  if (name == "read") return tryRead(p);
  if (name == "map") return tryMap(p);
  if (name == "spin") return trySpin(p);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-protocol_whitelist") {
      ++i;
    } else if (arg == "limits") {
      printLimits();
    } else if (arg == "caps") {
      printCaps();
    } else if (arg == "setuid") {
      report(arg, trySetuid());
    } else {
      const std::size_t colon = arg.find(':');
      const int err = colon == std::string::npos ? -1 : tryOnFile(arg.substr(0, colon), arg.c_str() + colon + 1);
      if (err < 0) {
        std::fprintf(stderr, "hostile_tool: no such try: %s\n", arg.c_str());
        return 2;
      }
      report(arg, err);
    }
  }
  return 0;
}
