// The tool runner: every outside program the server starts goes through here. It finds
// FFmpeg and FFprobe, lets them read only local files and pipes, starts every program
// with /dev/null as input, no descriptor of ours and a process group of its own, puts
// FFmpeg and FFprobe in the sandbox (sandbox.h) when asked, ends a run when its stop
// token is triggered, and keeps only the tail of a program's error output.
// No shell is ever involved: each argument reaches the program as one argument.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vimbrel::proc {

class Box;

// How much of a program's error output an exit error carries.
inline constexpr std::size_t kTailMax = 32768;

// The cause of every failed exit ("exit status 3", "signal: killed"): err.is(ErrExit).
extern const Error ErrExit;

// Sets the folder of downloaded tools and forgets every path found so far.
void SetTools(const std::string& folder);
// FFmpeg's or FFprobe's path: beside the running program, then on PATH, then in the tools
// folder (remembered until SetTools); the name unchanged when it is nowhere, and for any
// other program.
std::string find(std::string_view name);
// find found the tool.
bool Have(std::string_view name);

// "-protocol_whitelist" "file,pipe" before every "-i" of FFmpeg and in front of FFprobe's
// arguments; other programs' arguments unchanged.
std::vector<std::string> confine(std::string_view name, std::vector<std::string> args);

// Where a child's output goes: nowhere (/dev/null, the default), or to a function that a
// reader thread calls with each piece as it comes.
using Sink = std::function<void(std::string_view)>;

// One program to run. Set the fields, then Start and Wait (or Run, Output, CombinedOutput).
class Cmd {
 public:
  Cmd(Cmd&&) noexcept;
  Cmd& operator=(Cmd&&) noexcept;
  ~Cmd();  // a program still running is killed (its whole group) and reaped

  std::string path;               // what is executed
  std::vector<std::string> args;  // after the program name (argv[1...])
  std::string dir;                // working folder; "" = ours
  std::optional<std::vector<std::string>> env;  // "NAME=value"; nullopt = ours
  Sink stdoutSink;                // unset: /dev/null
  Sink stderrSink;                // unset: /dev/null
  std::string stdinText;          // written to the program's input, then closed; "" = /dev/null

  // A pipe from the program's standard output for the caller to read (instead of a sink);
  // the read end, owned by the caller. Before Start. Read it to the end before Wait: a
  // program whose output nobody reads stops when the pipe is full.
  Result<int> stdoutPipe();

  Result<void> Start();
  // Waits for the end, then kills whatever the program left in its process group and
  // waits for the sinks to see the end of the output; a non-zero exit or a signal is an
  // error whose cause is ErrExit. Sinks run on threads of their own and must not throw.
  Result<void> Wait();
  Result<void> Run();
  // Standard output; the last kTailMax bytes of error output attached (Error::detail) to
  // an exit error. "proc: Stdout already set" when the caller set standard output.
  std::pair<std::string, Result<void>> Output();
  // Standard output and error in one buffer. "proc: Stdout already set" / "proc: Stderr
  // already set" when the caller set either.
  std::pair<std::string, Result<void>> CombinedOutput();

  // After Wait: the exit code (-1 for a signal). Once started: the process id, which is
  // also the id of its process group (-1 before).
  int exitCode() const;
  int pid() const;
  bool boxed() const;

 private:
  friend Cmd command(std::stop_token, std::string_view, bool, std::vector<std::string>);
  Cmd();
  struct State;
  std::unique_ptr<State> st_;
  std::unique_ptr<Box> box_;
};

// FFmpeg and FFprobe in the sandbox unless exempted (NoSandboxFor); other programs never.
// The stop token ends the program (its whole process group) when triggered.
Cmd Command(std::stop_token stop, std::string_view name, std::vector<std::string> args);
// Never in the sandbox (hardware encoder probes).
Cmd CommandOpen(std::stop_token stop, std::string_view name, std::vector<std::string> args);

}  // namespace vimbrel::proc
