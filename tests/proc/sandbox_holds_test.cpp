// The box against a hostile tool (hostile_tool.cpp) laid out as a server lays out its
// folders: each refused metadata call, each forbidden read, the caps of each job and,
// for a server run as root, the powers of root. Every try also runs unboxed first, where
// it works: the tries are real, and the box is what refuses them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "proc/sandbox.h"
#include "proc/sandbox_spawn.h"
#include "proc/sandbox_testing.h"
#include "support/temp_dir.h"

namespace vimbrel::proc {
namespace {

namespace fs = std::filesystem;
using vimbrel::testing::Ran;
using vimbrel::testing::runBoxed;

constexpr const char* kHostile = VIMBREL_HOSTILE_TOOL;
constexpr const char* kAttr = "user.vimbrel";

// What each try reported, by the try as it was given: "ok", "denied EPERM", ...
std::map<std::string, std::string> reports(const std::string& out) {
  std::map<std::string, std::string> by;
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    const std::size_t blank = line.find(' ');
    if (blank != std::string::npos) by[line.substr(0, blank)] = line.substr(blank + 1);
    at = end + 1;
  }
  return by;
}

// What the metadata calls would change.
struct Meta {
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  std::int64_t mtime = 0;
  std::string attr;  // the value of user.vimbrel, "" when it has none
  bool operator==(const Meta&) const = default;
};

Meta metaOf(const std::string& path) {
  Meta m;
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return m;
  m.mode = st.st_mode;
  m.uid = st.st_uid;
  m.gid = st.st_gid;
  m.mtime = st.st_mtim.tv_sec;
  char buf[64];
  const ssize_t n = ::lgetxattr(path.c_str(), kAttr, buf, sizeof buf);
  if (n > 0) m.attr.assign(buf, static_cast<std::size_t>(n));
  return m;
}

void PrintTo(const Meta& m, std::ostream* os) {
  *os << "mode " << std::oct << m.mode << std::dec << " owner " << m.uid << ":" << m.gid << " mtime " << m.mtime
      << " attr \"" << m.attr << "\"";
}

bool canRead(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

class SandboxHolds : public ::testing::Test {
 protected:
  void SetUp() override {
    if (landlockAbiForTesting() <= 0) GTEST_SKIP() << "this kernel has no Landlock";
    resetForTesting();
    // The data folder with its cache folder made writable, a media folder, an input
    // elsewhere, a folder nobody named, and the tool in a folder of its own.
    for (const char* f : {"data", "media", "in", "other", "tools"}) fs::create_directories(dir / f);
    ASSERT_TRUE(makeWritable(data("cache")));
    setMediaFolders({dir / "media"});
    tool = dir / "tools/ffprobe";
    fs::copy_file(kHostile, tool);
    ::chmod(tool.c_str(), 0755);
  }
  void TearDown() override { resetForTesting(); }

  std::string data(const std::string& name) { return dir / ("data/" + name); }

  // A file made by the test (so by root when the test runs as root), mode 0644, with
  // user.vimbrel set where the file system keeps such attributes.
  std::string file(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) std::abort();
    std::fputs("bytes\n", f);
    std::fclose(f);
    ::chmod(path.c_str(), 0644);
    ::lsetxattr(path.c_str(), kAttr, "v", 1, 0);
    return path;
  }

  // The tool run with these tries, in a box made for its job and boxArgs (as sandbox()
  // sees the arguments) or unboxed.
  Ran run(bool boxed, const std::vector<std::string>& tries, std::string_view name = "ffprobe",
          std::optional<Job> job = std::nullopt, const std::vector<std::string>& boxArgs = {}) {
    std::unique_ptr<Box> box;
    if (boxed) {
      box = job ? sandbox(name, tool, boxArgs, *job) : sandbox(name, tool, boxArgs);
      EXPECT_NE(box, nullptr);
    }
    std::vector<std::string> argv = {tool};
    argv.insert(argv.end(), tries.begin(), tries.end());
    Ran ran = runBoxed(box.get(), argv);
    EXPECT_EQ(ran.applyError, 0);
    return ran;
  }

  vimbrel::testing::TempDir dir;
  std::string tool;
};

// ---- Metadata: mode, owner, extended attributes, times ----

struct Call {
  const char* name;
  bool xattr;  // needs a file system that keeps user attributes
  bool newer;  // a kernel before it answers ENOSYS
};

// Every call that changes a file's metadata, each refused with EPERM.
const Call kCalls[] = {
    {"chmod", false, false},        {"fchmod", false, false},       {"fchmodat", false, false},
    {"fchmodat2", false, true},     {"chown", false, false},        {"fchown", false, false},
    {"lchown", false, false},       {"fchownat", false, false},     {"setxattr", true, false},
    {"lsetxattr", true, false},     {"fsetxattr", true, false},     {"setxattrat", true, true},
    {"removexattr", true, false},   {"lremovexattr", true, false},  {"fremovexattr", true, false},
    {"removexattrat", true, true},  {"utime", false, false},        {"utimes", false, false},
    {"futimesat", false, false},    {"utimensat", false, false},    {"futimens", false, false},
};

TEST_F(SandboxHolds, EveryMetadataCallIsRefusedOutsideAndOnItsOwnFiles) {
  const bool keepsAttrs = [&] {
    const std::string probe = file(dir / "other/attrs");
    return metaOf(probe).attr == "v";
  }();
  // A file outside every writable folder (in a media folder, which it may read), and one
  // in its own writable folder; the f* calls use a descriptor the tool opened itself.
  struct Target {
    const char* name;
    std::string folder;
  };
  const Target targets[] = {{"outside", dir / "media"}, {"own", data("cache")}};

  for (const bool boxed : {false, true}) {
    SCOPED_TRACE(boxed ? "boxed" : "unboxed");
    std::vector<std::string> tries;
    std::map<std::string, Meta> before;
    for (const Target& t : targets) {
      for (const Call& c : kCalls) {
        const std::string path = file(t.folder + "/" + (boxed ? "boxed-" : "unboxed-") + c.name);
        ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
        tries.push_back(std::string(c.name) + ":" + path);
        before[tries.back()] = metaOf(path);
      }
    }
    const Ran ran = run(boxed, tries);
    EXPECT_EQ(ran.exitCode, 0) << ran.err;
    const auto got = reports(ran.out);

    std::size_t i = 0;
    for (const Target& t : targets) {
      for (const Call& c : kCalls) {
        const std::string& tr = tries[i++];
        SCOPED_TRACE(std::string(t.name) + " " + c.name);
        auto it = got.find(tr);
        ASSERT_NE(it, got.end()) << ran.out;
        if (boxed) {
          EXPECT_EQ(it->second, "denied EPERM");
          EXPECT_EQ(metaOf(tr.substr(tr.find(':') + 1)), before[tr]);
        } else if (c.xattr && !keepsAttrs) {
          // This file system keeps no user attributes: nothing to prove unboxed.
        } else if (c.newer && it->second == "denied ENOSYS") {
          // A kernel before this call.
        } else {
          EXPECT_EQ(it->second, "ok");
        }
      }
    }
  }
}

// ---- Reading ----

TEST_F(SandboxHolds, ItReadsItsMediaItsFoldersAndTheSystemsFilesOnly) {
  const std::string input = file(dir / "in/clip.mkv");
  struct Read {
    std::string path;
    bool allowed;
    const char* why;
  };
  std::vector<Read> reads = {
      {file(dir / "media/film.mkv"), true, "a file in a media folder"},
      {dir / "media", true, "a media folder's list"},
      {input, true, "its input"},
      {file(dir / "in/clip.fr.srt"), true, "a file beside its input"},
      {file(data("cache/seg0.ts")), true, "a file in a writable folder"},
      {tool, true, "the tool itself"},
      {"/usr/share", true, "the system's shared files"},
      {"/etc/ld.so.cache", true, "the loader's cache"},
      {file(data("config.json")), false, "the data folder's other files"},
      {dir / "data", false, "the data folder's list"},
      {file(dir / "other/secret.txt"), false, "a folder nobody named"},
      {dir.path(), false, "the folder above the media"},
      {"/etc/shadow", false, "the system's passwords"},
      {"/etc/passwd", false, "the system's users"},
      {"/etc", false, "the list of the system's configuration"},
      {"/root", false, "root's home"},
      {"/home", false, "the people's homes"},
      {"/proc/self/status", true, "its own entries in /proc"},
      {"/proc/" + std::to_string(::getpid()) + "/environ", false, "the server's environment"},
      {"/proc/1/cmdline", false, "another process's command line"},
  };
  std::erase_if(reads, [](const Read& r) { return !fs::exists(r.path); });

  std::vector<std::string> tries;
  for (const Read& r : reads) tries.push_back("read:" + r.path);
  // The box reads its input from the arguments, as FFprobe's runs give it.
  const std::vector<std::string> boxArgs = {"-v", "error", "-show_format", input};
  const Ran unboxed = run(false, tries);
  const Ran boxed = run(true, tries, "ffprobe", std::nullopt, boxArgs);
  ASSERT_EQ(boxed.exitCode, 0) << boxed.err;
  const auto before = reports(unboxed.out);
  const auto after = reports(boxed.out);
  for (std::size_t i = 0; i < reads.size(); ++i) {
    SCOPED_TRACE(std::string(reads[i].why) + ": " + reads[i].path);
    // Unboxed, each read works that works for the test itself.
    if (canRead(reads[i].path)) {
      EXPECT_EQ(before.at(tries[i]), "ok");
    }
    EXPECT_EQ(after.at(tries[i]), reads[i].allowed ? "ok" : "denied EACCES");
  }
}

// ---- Memory and CPU time ----

std::string limitText(std::uint64_t v, rlim_t serverHard) {
  const rlim_t got = std::min<rlim_t>(static_cast<rlim_t>(v), serverHard);
  return got == RLIM_INFINITY ? "inf" : std::to_string(static_cast<unsigned long long>(got));
}

TEST_F(SandboxHolds, EachJobHasItsMemoryAndCpuCaps) {
  // The job follows from the tool and its arguments, as the server's runs give them.
  struct JobCase {
    const char* name;
    std::string_view tool;
    std::vector<std::string> args;
    RunLimits want;
  };
  const std::string in = file(dir / "in/clip.mkv");
  const JobCase cases[] = {
      {"a probe", "ffprobe", {"-v", "error", "-show_format", in}, kProbeLimits},
      {"a picture", "ffmpeg", {"-i", in, "-vf", "scale=200:-2", "-frames:v", "1", data("cache/small.jpg")},
       kPictureLimits},
      {"a still, spelled the old way", "ffmpeg", {"-i", in, "-vframes", "1", data("cache/still.jpg")}, kPictureLimits},
      {"ten frames", "ffmpeg", {"-i", in, "-frames:v", "10", data("cache/ten.mkv")}, limitsFor(Job::transcode)},
      {"a transcode", "ffmpeg", {"-i", in, "-c:v", "libx264", "-f", "hls", data("cache/index.m3u8")},
       limitsFor(Job::transcode)},
  };
  rlimit as{}, cpu{};
  ASSERT_EQ(::getrlimit(RLIMIT_AS, &as), 0);
  ASSERT_EQ(::getrlimit(RLIMIT_CPU, &cpu), 0);
  for (const JobCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string over = "map:" + std::to_string(c.want.memoryBytes);
    const std::string under = "map:" + std::to_string(c.want.memoryBytes / 2);
    const Ran ran = run(true, {"limits", over, under}, c.tool, std::nullopt, c.args);
    ASSERT_EQ(ran.exitCode, 0) << ran.err;
    const auto got = reports(ran.out);
    EXPECT_EQ(got.at("limits"), "as=" + limitText(c.want.memoryBytes, as.rlim_max) + " cpu=" +
                                    limitText(c.want.cpuSeconds, cpu.rlim_max) + "/" +
                                    limitText(c.want.cpuSeconds + kCpuGraceSeconds, cpu.rlim_max));
    EXPECT_EQ(got.at(over), "denied ENOMEM");  // the program itself takes some room already
    EXPECT_EQ(got.at(under), "ok");
  }
  // A probe gets less than a transcode, of both.
  EXPECT_LT(limitsFor(Job::probe).memoryBytes, limitsFor(Job::transcode).memoryBytes);
  EXPECT_LT(limitsFor(Job::probe).cpuSeconds, limitsFor(Job::transcode).cpuSeconds);
}

TEST_F(SandboxHolds, ARunPastItsCpuTimeEnds) {
  setLimitsForTesting(Job::probe, RunLimits{kProbeLimits.memoryBytes, 1});
  // Spinning for a minute of CPU time is the hang guard: the cap ends it after a second.
  const Ran ran = run(true, {"spin:60"});
  EXPECT_EQ(ran.signal, SIGXCPU) << ran.out << ran.err;
  EXPECT_EQ(ran.out.find("spin:60 ok"), std::string::npos);
}

// ---- Capabilities ----

TEST_F(SandboxHolds, NoCapabilityReachesTheTool) {
  const Ran ran = run(true, {"caps"});
  ASSERT_EQ(ran.exitCode, 0) << ran.err;
  // The bounding set can be emptied only by a server that may (as root); without that
  // right no_new_privs keeps exec from granting anything from it.
  EXPECT_TRUE(reports(ran.out)["caps"].starts_with("effective=0 permitted=0 inheritable=0 ambient=0 bounding="))
      << ran.out;
}

TEST_F(SandboxHolds, AServerRunAsRootStartsToolsWithoutRootsPowers) {
  if (::geteuid() != 0) GTEST_SKIP() << "only a server run as root has root's powers to lose";
  // Root's own file that only its powers could read (mode 0000), in a folder the box may
  // read: the file's mode is what refuses it.
  const std::string locked = file(data("cache/locked"));
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  const std::vector<std::string> tries = {"caps", "setuid", "read:" + locked};

  const Ran unboxed = run(false, tries);
  const auto before = reports(unboxed.out);
  EXPECT_NE(before.at("caps"), "effective=0 permitted=0 inheritable=0 ambient=0 bounding=0");
  EXPECT_EQ(before.at("setuid"), "ok");
  EXPECT_EQ(before.at("read:" + locked), "ok");

  const Ran boxed = run(true, tries);
  ASSERT_EQ(boxed.exitCode, 0) << boxed.err;
  const auto after = reports(boxed.out);
  EXPECT_EQ(after.at("caps"), "effective=0 permitted=0 inheritable=0 ambient=0 bounding=0");
  EXPECT_EQ(after.at("setuid"), "denied EPERM");
  EXPECT_EQ(after.at("read:" + locked), "denied EACCES");
}

}  // namespace
}  // namespace vimbrel::proc
