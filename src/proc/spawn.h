// Starting one program: the platform layer under Cmd (spawn_linux.cpp).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace vimbrel::proc {
class Box;
}

namespace vimbrel::proc::detail {

struct SpawnRequest {
  std::string name;               // the program's name, for messages
  std::string path;               // what to execute; a bare name is searched on PATH
  std::vector<std::string> argv;  // argv[0] included
  std::optional<std::vector<std::string>> env;  // nullopt: ours
  std::string dir;                // "" = ours
  // The child's standard input, output and error; the caller keeps them and closes them
  // after the call. Two of them may be the same descriptor.
  int in = -1;
  int out = -1;
  int err = -1;
  const Box* box = nullptr;       // applied in the child just before exec
};

// Starts the program in a process group of its own (its id is the pid) that dies with
// the server; returns once the exec has happened. Errors: "fork/exec <path>: <reason>",
// "chdir <dir>: <reason>", "<name>: the sandbox could not be applied: <reason>".
Result<pid_t> spawn(const SpawnRequest& req);

}  // namespace vimbrel::proc::detail
