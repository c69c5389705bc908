// The sandbox for FFmpeg and FFprobe, which parse files from anywhere. A boxed program
// runs with no new privileges, may read files but write only inside the folders made
// Writable (and to /dev/null), may execute only itself, cannot start other processes,
// has no network and no sockets, cannot signal programs outside its box, and dies with
// the server (the runner's part). It is best effort: a step that cannot be set up leaves
// the program less confined, and each cause is logged once per process. Everything is
// prepared in the parent; the child only makes system calls between fork and exec.
// The Linux layer is sandbox_linux.cpp.
#pragma once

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
};

// The box for a run of FFmpeg or FFprobe (name) at path with these arguments, or nullptr
// when it runs outside the sandbox (a word of NoSandboxFor among its arguments, a write
// into a folder that could not be made writable, or no sandbox on this system; each
// cause logged once). Called in the parent before the fork, from any thread; the box
// holds a descriptor until it is destroyed.
std::unique_ptr<Box> sandbox(std::string_view name, const std::string& path, const std::vector<std::string>& args);

// From now on, runs whose arguments hold any of the words run outside the sandbox; logs
// "ffmpeg: %s; calls that use %v run outside the sandbox" once per reason.
void NoSandboxFor(std::string_view reason, const std::vector<std::string>& words);

// Makes the folder (and its parents, mode 0700) and lets boxed programs write in it.
// The only error: the folder cannot be made.
Result<void> Writable(const std::string& folder);

// Drops write access to the folder and to every folder below it.
void Forget(const std::string& folder);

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
