// The sandbox for FFmpeg and FFprobe, which parse files from anywhere. A boxed program
// runs with no new privileges and no capabilities (a server run as root starts it as a
// root without root's powers), may read only the system's libraries, fonts and
// configuration, the media folders, its own folder, its inputs' folders and the
// writable folders, may write only inside the writable folders (and to /dev/null), may
// not change any file's mode, owner, extended attributes or times, may execute only
// itself, cannot start other processes, has no network and no sockets, cannot signal
// programs outside its box, has a memory and a CPU-time cap sized from its job, and dies
// with the server (the runner's part). It is best effort: a step that cannot be set up
// leaves the program less confined, and each cause is logged once per process.
// Everything is prepared in the parent; the child only makes system calls between fork
// and exec. The Linux layer is sandbox_linux.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vimbrel::proc {

// One run's confinement, made in the parent before the fork.
class Box {
 public:
  virtual ~Box() = default;
  // Called in the child after fork, before exec: async-signal-safe, allocates nothing.
  // 0 when confined, else the errno of the step that failed (the child then does not
  // run the program: a box that was promised is never silently dropped).
  virtual int applyInChild() const noexcept = 0;
  // Lets the run read beneath one more place (a folder, or a file); in the parent, before
  // the fork. A place that does not open is left out.
  virtual void alsoRead(const std::string& place) { (void)place; }
};

// What a boxed run is for; its memory and CPU-time caps follow from it (limitsFor). A
// probe reads a file's header and a few frames; a picture decodes and scales one frame;
// a transcode decodes and encodes a whole film.
enum class Job { probe, picture, transcode };

// The caps of one boxed run. Past memoryBytes of address space an allocation fails
// (RLIMIT_AS); past cpuSeconds of CPU time, counted over all its threads, the program
// gets SIGXCPU, and SIGKILL kCpuGraceSeconds later (RLIMIT_CPU).
struct RunLimits {
  std::uint64_t memoryBytes = 0;
  std::uint64_t cpuSeconds = 0;
};

// The caps are on address space, not resident memory: each thread of FFmpeg reserves a
// stack (8 MiB) and a malloc arena (64 MiB) that it mostly never touches, and the number
// of threads follows the number of CPUs.
//
// A probe decodes a few frames of each stream: 4K HEVC 10-bit needs under 400 MiB of
// address space with 8 decoding threads, about 1.5 GiB with the 16 FFmpeg starts at most.
// 4 GiB leaves room for 8K and odd files, and stops a file built to make the decoder
// allocate without end long before the machine runs short. Its wall-clock limit is 60 s
// (media/probe.h); 120 CPU-seconds lets it keep two CPUs busy all that time and ends a
// decoder that spins on many.
inline constexpr RunLimits kProbeLimits{4ULL << 30, 120};
// A picture is one image decoded and scaled (a poster, a frame): a probe's needs (a
// 16384-pixel square poster is 1 GiB decoded), and the same cap for one built to be huge.
inline constexpr RunLimits kPictureLimits{4ULL << 30, 120};
// A transcode holds the decoder's and the encoder's frames and look-ahead for every
// thread, and the encoders reserve far more than they touch: on 8 CPUs x264 takes up to
// 6 GiB of address space for 4K and SVT-AV1 up to 16 GiB; x264 with 48 threads takes
// 12 GiB. 8 GiB and 2 GiB for every CPU the server may use stays above each. This cap
// is no share of the memory: it ends a run whose allocations run away (a size read from
// a crafted file), not one that is merely large.
inline constexpr std::uint64_t kTranscodeMemoryBase = 8ULL << 30;
inline constexpr std::uint64_t kTranscodeMemoryPerCpu = 2ULL << 30;
// Its CPU time depends on the film and the machine: 8 hours for every CPU is a
// three-hour film encoded at well under real time on all of them, yet still ends a run
// that loops forever.
inline constexpr std::uint64_t kTranscodeCpuSecondsPerCpu = 8 * 3600;
// Between SIGXCPU and SIGKILL: a program that catches the first still ends.
inline constexpr std::uint64_t kCpuGraceSeconds = 5;

// The caps of a run of this job on this machine.
RunLimits limitsFor(Job job);

// The job of a run of the tool with these arguments: a probe for FFprobe, a picture for
// FFmpeg writing one frame ("-frames:v 1" or "-vframes 1": a poster reduced, a still), a
// transcode for any other run of FFmpeg.
Job jobOf(std::string_view name, const std::vector<std::string>& args);

// The box for a run of FFmpeg or FFprobe (name) at path with these arguments, capped for
// its job (by default jobOf(name, args)), or nullptr when it runs outside the sandbox
// (a word of noSandboxFor among its arguments, a write into a folder that could not be
// made writable, or no sandbox on this system; each cause logged once). Called in the
// parent before the fork, from any thread; the box holds a descriptor until it is
// destroyed.
// Besides the system's files, the box may read beneath the media folders, the folder of
// the tool (as named and after links), the folder of each input (the argument after
// "-i", and FFprobe's last argument; a "file:" prefix is dropped, a relative name is
// taken from our working folder) and the writable folders.
std::unique_ptr<Box> sandbox(std::string_view name, const std::string& path, const std::vector<std::string>& args);
std::unique_ptr<Box> sandbox(std::string_view name, const std::string& path, const std::vector<std::string>& args,
                             Job job);

// Lets the box read the folders of the run's inputs named relative to `dir`, the working
// folder the run was given after its box was made (the runner's Cmd::dir).
void readInputsFrom(Box& box, std::string_view name, const std::vector<std::string>& args, const std::string& dir);

// The media folders: boxed programs may read beneath them. Replaces the folders set
// before; the next box made has the new ones.
void setMediaFolders(const std::vector<std::string>& folders);

// From now on, runs whose arguments hold any of the words run outside the sandbox; logs
// "ffmpeg: %s; calls that use %v run outside the sandbox" once per reason.
void noSandboxFor(std::string_view reason, const std::vector<std::string>& words);

// Makes the folder (and its parents, mode 0700) and lets boxed programs read and write
// in it. A folder below one that is writable already is only made: the rule of the folder
// above covers it. The only error: the folder cannot be made.
Result<void> makeWritable(const std::string& folder);

// Drops the access makeWritable gave to the folder and to every folder below it.
void forgetWritable(const std::string& folder);

// Logs the line unless a line with this key was logged before in this process.
void logOnce(std::string_view key, std::string_view line);

// The environment for a boxed program: ours, or the given "NAME=value" list, without the
// variables that lead to the desktop session and the person's agents (DISPLAY,
// WAYLAND_DISPLAY, DBUS_SESSION_BUS_ADDRESS, XAUTHORITY, SSH_AUTH_SOCK). Well-behaved
// libraries then do not try to reach them; the box refuses the sockets themselves.
std::vector<std::string> boxedEnvironment();
std::vector<std::string> boxedEnvironment(std::vector<std::string> env);

// Test seam: the environment variable VIMBREL_SANDBOX_SIMULATE, read at each sandbox()
// call, makes this process behave as if the kernel lacked a part of the sandbox:
// "no-landlock" (no box at all: the "token" cause) or "no-seccomp" (a box that limits
// files, network and signals but not new processes: the "job" cause).
inline constexpr const char* kSimulateVariable = "VIMBREL_SANDBOX_SIMULATE";

}  // namespace vimbrel::proc
