// The sandbox on Linux: Landlock for files, network, abstract sockets and signals,
// a seccomp filter for new processes and for changes of files' metadata, no_new_privs,
// no capabilities, and resource limits. Everything is made in the parent (the ruleset
// and the limits for each run, the filter once per process); the child, between fork and
// exec, makes only system calls and allocates nothing.
//
// Where the Windows build uses a low-integrity token and a job object, this layer does:
//   low token              -> Landlock: reads only of the system's libraries, fonts and
//                             configuration (systemReads), the media folders, the tool's
//                             and its inputs' folders and the writable folders; writes
//                             only beneath the writable folders and to /dev/null,
//                             execution only of the tool (and of its ELF interpreter,
//                             which the kernel opens for execution too), no TCP bind or
//                             connect, no signals and no abstract unix sockets out of
//                             the box; and no capabilities: a server run as root starts
//                             the tool as a user id 0 that holds none (the bounding set
//                             emptied too), so it keeps owning the folders the server
//                             made and nothing more
//   job, one process       -> seccomp: fork, vfork and clone without CLONE_THREAD fail
//                             with EPERM; clone3 fails with ENOSYS so that glibc makes
//                             its threads with clone; sockets, ptrace, process_vm_*,
//                             io_uring, namespaces, bpf, perf, userfaultfd and keyrings
//                             are refused; so are changes of a file's mode, owner,
//                             extended attributes and times, which Landlock does not
//                             cover (FFmpeg and FFprobe make none, not even on the
//                             outputs they write)
//   job memory and time    -> RLIMIT_AS and RLIMIT_CPU, sized from the run's job
//   job kill-on-close      -> the runner's process group, killed after the run or when
//                             it is cancelled
//   job die-on-exception   -> PR_SET_PDEATHSIG (the runner) and default signal actions:
//                             a crash ends the program and nothing waits for a debugger
//   job UI limits          -> the Landlock scopes (abstract unix sockets: X11 and other
//                             session services; signals) and the refused socket(), with
//                             boxedEnvironment() for the runner to drop the desktop's
//                             variables
//   low label on a folder  -> a Landlock read and write rule beneath the folder, opened
//                             (O_PATH) for each run
// The failure causes keep their log keys:
//   "token" (no low token)        -> Landlock missing or disabled (ENOSYS, EOPNOTSUPP),
//                                    or its ruleset could not be made: unboxed
//   "job" (no job)                -> the seccomp filter could not be built: Landlock
//                                    only, so the program can start other processes
//                                    (which stay in the same Landlock domain) and change
//                                    metadata of the files it may read
//   "label:" (folder not labelled) -> the folder could not be opened for its rule
// Unlike the job, which took hold only after the program had started, every limit here
// holds from the program's first instruction.
#include <elf.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "base/os.h"
#include "proc/sandbox.h"
#include "proc/sandbox_platform.h"
#include "proc/sandbox_testing.h"

extern char** environ;

namespace vimbrel::proc {

namespace {

using os::errnoText;

// ---- Landlock, as the kernel's ABI versions define it ----

// The ruleset attribute of ABI 6 and later. An older kernel accepts it whole as long as
// the fields it does not know are zero.
struct RulesetAttr {
  std::uint64_t handledFs;
  std::uint64_t handledNet;
  std::uint64_t scoped;
};

// Landlock's access bits, all of them, spelled here because the system headers may be
// older than the kernel; a few are named only to keep the list whole.
[[maybe_unused]] constexpr std::uint64_t kFsExecute = 1ULL << 0;
[[maybe_unused]] constexpr std::uint64_t kFsWriteFile = 1ULL << 1;
[[maybe_unused]] constexpr std::uint64_t kFsReadFile = 1ULL << 2;
[[maybe_unused]] constexpr std::uint64_t kFsReadDir = 1ULL << 3;
[[maybe_unused]] constexpr std::uint64_t kFsRemoveDir = 1ULL << 4;
[[maybe_unused]] constexpr std::uint64_t kFsRemoveFile = 1ULL << 5;
[[maybe_unused]] constexpr std::uint64_t kFsMakeChar = 1ULL << 6;
[[maybe_unused]] constexpr std::uint64_t kFsMakeDir = 1ULL << 7;
[[maybe_unused]] constexpr std::uint64_t kFsMakeReg = 1ULL << 8;
[[maybe_unused]] constexpr std::uint64_t kFsMakeSock = 1ULL << 9;
[[maybe_unused]] constexpr std::uint64_t kFsMakeFifo = 1ULL << 10;
[[maybe_unused]] constexpr std::uint64_t kFsMakeBlock = 1ULL << 11;
[[maybe_unused]] constexpr std::uint64_t kFsMakeSym = 1ULL << 12;
[[maybe_unused]] constexpr std::uint64_t kFsRefer = 1ULL << 13;     // ABI 2
[[maybe_unused]] constexpr std::uint64_t kFsTruncate = 1ULL << 14;  // ABI 3
[[maybe_unused]] constexpr std::uint64_t kFsIoctlDev = 1ULL << 15;  // ABI 5
constexpr std::uint64_t kNetBindTcp = 1ULL << 0;   // ABI 4
constexpr std::uint64_t kNetConnectTcp = 1ULL << 1;
constexpr std::uint64_t kScopeAbstractUnix = 1ULL << 0;  // ABI 6
constexpr std::uint64_t kScopeSignal = 1ULL << 1;
constexpr std::uint32_t kCreateRulesetVersion = 1U << 0;
constexpr int kRulePathBeneath = 1;

// Every file-system access the kernel knows, reading included: what may be read is
// listed as carefully as what may be written.
std::uint64_t handledFs(int abi) {
  std::uint64_t all = (kFsMakeSym << 1) - 1;  // ABI 1
  if (abi >= 2) all |= kFsRefer;
  if (abi >= 3) all |= kFsTruncate;
  if (abi >= 5) all |= kFsIoctlDev;
  return all;
}

// What a place the box may read allows: its files read and its folders listed.
constexpr std::uint64_t kReadRights = kFsReadFile | kFsReadDir;
// What a writable folder (makeWritable) allows: files and folders read, made, changed,
// renamed and removed. Not devices, fifos or sockets made there (a device node in a
// writable folder would open the disk to a program running as root), nor executing what
// was written.
constexpr std::uint64_t kFolderRights = kReadRights | kFsWriteFile | kFsRemoveDir | kFsRemoveFile | kFsMakeDir |
                                        kFsMakeReg | kFsMakeSym | kFsRefer | kFsTruncate;
// /dev/null is read and written (the runner gives it as input and output).
constexpr std::uint64_t kNullRights = kFsReadFile | kFsWriteFile | kFsTruncate | kFsIoctlDev;

// What every run of FFmpeg and FFprobe reads besides its media, found by running
// Debian's tools boxed on probes, pictures, transcodes, HLS and burnt-in subtitles.
// Nothing else of /etc, nothing of other processes in /proc (their environment and
// command lines), nothing of /home, /root, /run or /tmp. A place that is not there gets
// no rule.
constexpr const char* kSystemReads[] = {
    // The libraries, the loader's configuration and what it preloads.
    "/usr", "/lib", "/lib64", "/lib32", "/libx32", "/bin", "/sbin", "/etc/ld.so.cache", "/etc/ld.so.conf",
    "/etc/ld.so.conf.d", "/etc/ld.so.preload",
    // Fonts and fontconfig's configuration and cache (libass), and the time zone.
    "/etc/fonts", "/var/cache/fontconfig", "/etc/localtime",
    // The processors and memory nodes, by which the codecs size their thread pools.
    "/sys/devices/system/cpu", "/sys/devices/system/node",
    // FFmpeg's random seeds.
    "/dev/urandom", "/dev/random",
    // What the codecs and libselinux learn of the machine from /proc (the program's own
    // entries there are added in the child, see ownProcRule).
    "/proc/cpuinfo", "/proc/filesystems",
};

enum class Simulate { none, noLandlock, noSeccomp };

Simulate simulated() {
  const char* v = std::getenv(kSimulateVariable);
  if (v == nullptr) return Simulate::none;
  const std::string_view s(v);
  if (s == "no-landlock") return Simulate::noLandlock;
  if (s == "no-seccomp") return Simulate::noSeccomp;
  return Simulate::none;
}

int kernelAbi() {
  const long v = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, kCreateRulesetVersion);
  return v < 0 ? -errno : static_cast<int>(v);
}

Result<int> landlockAbi(Simulate sim) {
  if (sim == Simulate::noLandlock) return fail(errorf("Landlock is not available: %s (simulated)", errnoText(EOPNOTSUPP)));
  const int abi = kernelAbi();
  if (abi < 0) return fail(errorf("Landlock is not available: %s", errnoText(-abi)));
  if (abi == 0) return fail(errorf("Landlock is not available: %s", errnoText(EOPNOTSUPP)));
  return abi;
}

Result<void> addRule(int ruleset, int fd, std::uint64_t rights, const std::string& what) {
  if (rights == 0) return {};
  landlock_path_beneath_attr rule{};
  rule.allowed_access = rights;
  rule.parent_fd = fd;
  if (::syscall(SYS_landlock_add_rule, ruleset, kRulePathBeneath, &rule, 0) != 0)
    return fail(errorf("Landlock rule for %s: %s", what, errnoText(errno)));
  return {};
}

// A read rule beneath the place, a file or a folder; nothing when it does not open.
Result<void> addReadRule(int ruleset, const std::string& place, std::uint64_t handled) {
  platform::Fd fd(::open(place.c_str(), O_PATH | O_CLOEXEC));
  if (!fd) return {};
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return {};
  const std::uint64_t rights = S_ISDIR(st.st_mode) ? kReadRights : kFsReadFile;
  return addRule(ruleset, fd.get(), rights & handled, place);
}

// The program the kernel loads along with `path` when it executes it: the ELF
// interpreter (PT_INTERP), or the interpreter of a "#!" script; "" when none.
std::string interpreterOf(const std::string& path) {
  platform::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return "";
  char head[256];
  const ssize_t n = ::pread(fd.get(), head, sizeof head, 0);
  if (n >= 2 && head[0] == '#' && head[1] == '!') {
    std::string_view line(head + 2, static_cast<std::size_t>(n - 2));
    line = line.substr(0, line.find('\n'));
    const std::size_t from = line.find_first_not_of(" \t");
    if (from == std::string_view::npos) return "";
    line.remove_prefix(from);
    return std::string(line.substr(0, line.find_first_of(" \t")));
  }
  Elf64_Ehdr eh;
  if (n < static_cast<ssize_t>(sizeof eh) || std::memcmp(head, ELFMAG, SELFMAG) != 0 || head[EI_CLASS] != ELFCLASS64)
    return "";
  std::memcpy(&eh, head, sizeof eh);
  if (eh.e_phentsize < sizeof(Elf64_Phdr)) return "";
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph;
    const off_t at = static_cast<off_t>(eh.e_phoff + static_cast<std::uint64_t>(i) * eh.e_phentsize);
    if (::pread(fd.get(), &ph, sizeof ph, at) != static_cast<ssize_t>(sizeof ph)) return "";
    if (ph.p_type != PT_INTERP) continue;
    if (ph.p_filesz == 0 || ph.p_filesz > 4096) return "";
    std::string interp(ph.p_filesz, '\0');
    if (::pread(fd.get(), interp.data(), interp.size(), static_cast<off_t>(ph.p_offset)) != static_cast<ssize_t>(interp.size()))
      return "";
    interp.resize(std::strlen(interp.c_str()));
    return interp;
  }
  return "";
}

// ---- seccomp ----

// Calls newer than the system headers, by their number: new calls have one number on
// every architecture but a few old ones (x86-64 and arm64 among the many).
constexpr int kSysFchmodat2 = 452;     // Linux 6.6
constexpr int kSysSetxattrat = 463;    // Linux 6.13
constexpr int kSysRemovexattrat = 466;

Result<std::vector<sock_filter>> buildFilter() {
  scmp_filter_ctx ctx = ::seccomp_init(SCMP_ACT_ALLOW);
  if (ctx == nullptr) return fail("seccomp_init failed");
  struct Release {
    scmp_filter_ctx ctx;
    ~Release() { ::seccomp_release(ctx); }
  } release{ctx};
  // A system call of another architecture (int 0x80, x32) would pass by the rules below.
  if (int rc = ::seccomp_attr_set(ctx, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS); rc < 0)
    return fail(errorf("seccomp: foreign architectures: %s", errnoText(-rc)));

  struct Deny {
    int nr;
    int err;
    const char* name;
  };
  const Deny denied[] = {
      // New processes: a thread stays possible, as FFmpeg needs them.
      {SCMP_SYS(fork), EPERM, "fork"},
      {SCMP_SYS(vfork), EPERM, "vfork"},
      {SCMP_SYS(clone3), ENOSYS, "clone3"},  // its flags are behind a pointer
      // Reaching other programs: sockets of any family (the network, the desktop's and the
      // agents' unix sockets), other processes' memory.
      {SCMP_SYS(socket), EACCES, "socket"},
      {SCMP_SYS(ptrace), EPERM, "ptrace"},
      {SCMP_SYS(process_vm_readv), EPERM, "process_vm_readv"},
      {SCMP_SYS(process_vm_writev), EPERM, "process_vm_writev"},
      // io_uring does its work without the system calls this filter sees.
      {SCMP_SYS(io_uring_setup), ENOSYS, "io_uring_setup"},
      {SCMP_SYS(io_uring_enter), ENOSYS, "io_uring_enter"},
      {SCMP_SYS(io_uring_register), ENOSYS, "io_uring_register"},
      // Kernel surfaces no media tool needs.
      {SCMP_SYS(unshare), EPERM, "unshare"},
      {SCMP_SYS(setns), EPERM, "setns"},
      {SCMP_SYS(bpf), EPERM, "bpf"},
      {SCMP_SYS(perf_event_open), EPERM, "perf_event_open"},
      {SCMP_SYS(userfaultfd), EPERM, "userfaultfd"},
      {SCMP_SYS(keyctl), EPERM, "keyctl"},
      {SCMP_SYS(add_key), EPERM, "add_key"},
      {SCMP_SYS(request_key), EPERM, "request_key"},
      // A file's mode, owner, extended attributes and times, which Landlock lets anyone
      // change who may reach the file (a program run as root could make a file of the
      // system set-user-id). FFmpeg and FFprobe change none, not even on their outputs.
      {SCMP_SYS(chmod), EPERM, "chmod"},
      {SCMP_SYS(fchmod), EPERM, "fchmod"},
      {SCMP_SYS(fchmodat), EPERM, "fchmodat"},
      {kSysFchmodat2, EPERM, "fchmodat2"},
      {SCMP_SYS(chown), EPERM, "chown"},
      {SCMP_SYS(fchown), EPERM, "fchown"},
      {SCMP_SYS(lchown), EPERM, "lchown"},
      {SCMP_SYS(fchownat), EPERM, "fchownat"},
      {SCMP_SYS(setxattr), EPERM, "setxattr"},
      {SCMP_SYS(lsetxattr), EPERM, "lsetxattr"},
      {SCMP_SYS(fsetxattr), EPERM, "fsetxattr"},
      {kSysSetxattrat, EPERM, "setxattrat"},
      {SCMP_SYS(removexattr), EPERM, "removexattr"},
      {SCMP_SYS(lremovexattr), EPERM, "lremovexattr"},
      {SCMP_SYS(fremovexattr), EPERM, "fremovexattr"},
      {kSysRemovexattrat, EPERM, "removexattrat"},
      {SCMP_SYS(utime), EPERM, "utime"},
      {SCMP_SYS(utimes), EPERM, "utimes"},
      {SCMP_SYS(futimesat), EPERM, "futimesat"},
      {SCMP_SYS(utimensat), EPERM, "utimensat"},
  };
  for (const Deny& d : denied) {
    if (int rc = ::seccomp_rule_add(ctx, SCMP_ACT_ERRNO(static_cast<std::uint32_t>(d.err)), d.nr, 0); rc < 0)
      return fail(errorf("seccomp rule for %s: %s", d.name, errnoText(-rc)));
  }
  // clone without CLONE_THREAD makes a process; with it, a thread.
  const scmp_arg_cmp noThread{0, SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0};
  if (int rc = ::seccomp_rule_add_array(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1, &noThread); rc < 0)
    return fail(errorf("seccomp rule for clone: %s", errnoText(-rc)));

  // libseccomp writes the program only to a descriptor.
  platform::Fd mem(::memfd_create("vimbrel-seccomp", MFD_CLOEXEC));
  if (!mem) return fail(errorf("seccomp: memfd_create: %s", errnoText(errno)));
  if (int rc = ::seccomp_export_bpf(ctx, mem.get()); rc < 0) return fail(errorf("seccomp: export: %s", errnoText(-rc)));
  struct stat st{};
  if (::fstat(mem.get(), &st) != 0) return fail(errorf("seccomp: fstat: %s", errnoText(errno)));
  const auto size = static_cast<std::size_t>(st.st_size);
  if (size == 0 || size % sizeof(sock_filter) != 0 || size / sizeof(sock_filter) > BPF_MAXINSNS)
    return fail(errorf("seccomp: a program of %d bytes", static_cast<long long>(size)));
  std::vector<sock_filter> prog(size / sizeof(sock_filter));
  if (::pread(mem.get(), prog.data(), size, 0) != static_cast<ssize_t>(size))
    return fail(errorf("seccomp: read back: %s", errnoText(errno)));
  return prog;
}

// Built at the first boxed run and kept, as its outcome, for the life of the process.
const Result<std::vector<sock_filter>>& filter() {
  static std::once_flag once;
  static Result<std::vector<sock_filter>>* built = nullptr;
  std::call_once(once, [] { built = new Result<std::vector<sock_filter>>(buildFilter()); });
  return *built;
}

// ---- The box ----

// This process may empty the bounding set of the programs it starts (CAP_SETPCAP): as
// root it may; as another user it holds no capabilities to hand on anyway.
bool maySetBoundingSet() {
  __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &head, data) != 0) return false;
  return (data[CAP_TO_INDEX(CAP_SETPCAP)].effective & CAP_TO_MASK(CAP_SETPCAP)) != 0;
}

// In the child: no capability left in any set. With no_new_privs already on, executing
// the tool cannot give any back, even to user id 0 (the kernel keeps the new permitted
// set within the old one); an empty bounding set says so a second time.
int dropCapabilities(bool bounding) noexcept {
  if (bounding) {
    for (unsigned long cap = 0; cap < 64; ++cap) {
      if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) == 0) continue;
      if (errno == EINVAL) break;  // past the last capability this kernel knows
      return errno;
    }
  }
  // EINVAL: a kernel before ambient capabilities, which then has none to clear.
  if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) return errno;
  __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capset, &head, none) != 0) return errno;
  return 0;
}

// A limit no higher than the one the server has: a box only ever lowers it.
rlimit lowered(int resource, std::uint64_t soft, std::uint64_t hard) {
  rlimit now{RLIM_INFINITY, RLIM_INFINITY};
  if (::getrlimit(resource, &now) != 0) now = {RLIM_INFINITY, RLIM_INFINITY};
  rlimit out{};
  out.rlim_max = std::min<rlim_t>(static_cast<rlim_t>(hard), now.rlim_max);
  out.rlim_cur = std::min<rlim_t>(static_cast<rlim_t>(soft), out.rlim_max);
  return out;
}

class LinuxBox final : public Box {
 public:
  LinuxBox(platform::Fd ruleset, std::uint64_t handledFs, const std::vector<sock_filter>* prog, RunLimits limits)
      : ruleset_(std::move(ruleset)),
        handledFs_(handledFs),
        dropBounding_(maySetBoundingSet()),
        memory_(lowered(RLIMIT_AS, limits.memoryBytes, limits.memoryBytes)),
        cpu_(lowered(RLIMIT_CPU, limits.cpuSeconds, limits.cpuSeconds + kCpuGraceSeconds)) {
    if (prog != nullptr) {
      prog_.len = static_cast<unsigned short>(prog->size());
      prog_.filter = const_cast<sock_filter*>(prog->data());
    }
  }

  int applyInChild() const noexcept override {
    // Landlock and an unprivileged seccomp filter both need no_new_privs; it also keeps
    // a set-user-id program from giving the box's program more than the server has.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
    if (int err = dropCapabilities(dropBounding_); err != 0) return err;
    if (::setrlimit(RLIMIT_AS, &memory_) != 0) return errno;
    if (::setrlimit(RLIMIT_CPU, &cpu_) != 0) return errno;
    if (int err = ownProcRule(); err != 0) return err;
    if (::syscall(SYS_landlock_restrict_self, ruleset_.get(), 0) != 0) return errno;
    if (prog_.filter != nullptr && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog_) != 0) return errno;
    return 0;
  }

  // In the child: the program may read its own entries in /proc (libnuma learns there
  // which CPUs it may use, libselinux the mounts), whose folder has the child's id and
  // so is known only now. The rule joins the ruleset the parent made for this run; it
  // names this process's /proc folder, which no later process with the same id shares.
  // No /proc, no rule.
  int ownProcRule() const noexcept {
    const int self = ::open("/proc/self", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (self < 0) return 0;
    landlock_path_beneath_attr rule{};
    rule.allowed_access = kReadRights & handledFs_;
    rule.parent_fd = self;
    const long added = ::syscall(SYS_landlock_add_rule, ruleset_.get(), kRulePathBeneath, &rule, 0);
    const int err = added == 0 ? 0 : errno;
    ::close(self);
    return err;
  }

  // A rule that cannot be added leaves the place unreadable: the run then fails to read
  // it, as it would for any place the box does not list.
  void alsoRead(const std::string& place) override { (void)addReadRule(ruleset_.get(), place, handledFs_); }

 private:
  platform::Fd ruleset_;
  std::uint64_t handledFs_;
  sock_fprog prog_{};
  bool dropBounding_;
  rlimit memory_;
  rlimit cpu_;
};

std::mutex hookMu;
FolderHook* folderHook = nullptr;

}  // namespace

namespace platform {

Result<void> makeFolders(const std::string& folder) {
  if (folder.empty()) return fail("mkdir: no folder given");
  for (std::size_t at = 1; at <= folder.size(); ++at) {
    if (at != folder.size() && folder[at] != '/') continue;
    const std::string part = folder.substr(0, at);
    if (::mkdir(part.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return fail(errorf("mkdir %s: %s", part, errnoText(errno)));
  }
  struct stat st{};
  if (::stat(folder.c_str(), &st) != 0) return fail(errorf("mkdir %s: %s", folder, errnoText(errno)));
  if (!S_ISDIR(st.st_mode)) return fail(errorf("mkdir %s: %s", folder, errnoText(ENOTDIR)));
  return {};
}

std::int64_t madeAt(const std::string& folder) {
  struct statx sx{};
  if (::statx(AT_FDCWD, folder.c_str(), 0, STATX_BTIME, &sx) != 0) return 0;
  if ((sx.stx_mask & STATX_BTIME) == 0) return 0;
  return static_cast<std::int64_t>(sx.stx_btime.tv_sec) * 1'000'000'000 + sx.stx_btime.tv_nsec;
}

std::pair<Fd, int> openFolder(const std::string& folder) {
  FolderHook hook;
  {
    std::lock_guard lock(hookMu);
    if (folderHook != nullptr) hook = *folderHook;
  }
  if (hook) {
    if (int err = hook(folder); err != 0) return {Fd(), err};
  }
  const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {Fd(), errno};
  return {Fd(fd), 0};
}

Result<std::unique_ptr<Box>> makeBox(const std::string& path, const std::vector<std::pair<std::string, Fd>>& folders,
                                     const std::vector<std::string>& readable, RunLimits limits) {
  const Simulate sim = simulated();
  auto abi = landlockAbi(sim);
  if (!abi) return fail(abi.error());

  RulesetAttr attr{};
  attr.handledFs = handledFs(*abi);
  if (*abi >= 4) attr.handledNet = kNetBindTcp | kNetConnectTcp;  // no rule follows: no TCP at all
  if (*abi >= 6) attr.scoped = kScopeAbstractUnix | kScopeSignal;
  // The ruleset descriptor is close-on-exec by nature: the program never holds it.
  Fd ruleset(static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0)));
  if (!ruleset) return fail(errorf("make the Landlock ruleset: %s", errnoText(errno)));

  for (const auto& [folder, fd] : folders) {
    if (auto r = addRule(ruleset.get(), fd.get(), kFolderRights & attr.handledFs, folder); !r) return fail(r.error());
  }
  for (const char* place : kSystemReads) {
    if (auto r = addReadRule(ruleset.get(), place, attr.handledFs); !r) return fail(r.error());
  }
  for (const std::string& place : readable) {
    if (auto r = addReadRule(ruleset.get(), place, attr.handledFs); !r) return fail(r.error());
  }
  // The runner gives the program /dev/null as input and output, and FFmpeg opens it for
  // writing itself ("-f null", two-pass logs).
  if (Fd null(::open("/dev/null", O_PATH | O_CLOEXEC)); null) {
    if (auto r = addRule(ruleset.get(), null.get(), kNullRights & attr.handledFs, "/dev/null"); !r) return fail(r.error());
  }
  // The tool and what the kernel opens with it for execution (which reads it, too).
  // Shared libraries are mapped by the loader, which Landlock does not treat as
  // executing. A file that does not open gets no rule: the exec then fails, as it would
  // have anyway.
  std::string file = path;
  for (int depth = 0; depth < 3 && !file.empty(); ++depth) {
    if (Fd fd(::open(file.c_str(), O_PATH | O_CLOEXEC)); fd) {
      if (auto r = addRule(ruleset.get(), fd.get(), (kFsExecute | kFsReadFile) & attr.handledFs, file); !r)
        return fail(r.error());
    }
    file = interpreterOf(file);
  }

  const std::vector<sock_filter>* prog = nullptr;
  if (sim == Simulate::noSeccomp) {
    logOnce("job", strf("ffmpeg: the job that holds it could not be made (%v); it runs with the low token only",
                        "seccomp is not available (simulated)"));
  } else if (const auto& built = filter(); !built) {
    logOnce("job",
            strf("ffmpeg: the job that holds it could not be made (%v); it runs with the low token only", built.error()));
  } else {
    prog = &*built;
  }
  return std::unique_ptr<Box>(new LinuxBox(std::move(ruleset), attr.handledFs, prog, limits));
}

}  // namespace platform

std::vector<std::string> boxedEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  return boxedEnvironment(std::move(env));
}

std::vector<std::string> boxedEnvironment(std::vector<std::string> env) {
  static constexpr std::string_view kDropped[] = {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XAUTHORITY",
                                                  "SSH_AUTH_SOCK"};
  std::erase_if(env, [](const std::string& entry) {
    const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    for (std::string_view d : kDropped)
      if (name == d) return true;
    return false;
  });
  return env;
}

void setFolderHookForTesting(FolderHook hook) {
  std::lock_guard lock(hookMu);
  delete folderHook;
  folderHook = hook ? new FolderHook(std::move(hook)) : nullptr;
}

int landlockAbiForTesting() { return std::max(kernelAbi(), 0); }

}  // namespace vimbrel::proc
