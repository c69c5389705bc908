// Where the tools download writes: the tools folder, its temporary archive and the
// programs it unpacks. One small interface, so that a test can stand in for a disk that
// fills up; the system's form is the Linux layer (tools_disk_linux.cpp).
//
// Thread-safety: the system's disk is safe from any thread; a file is one thread's.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vimbrel::server {

// One file being written.
class ToolsFile {
 public:
  virtual ~ToolsFile() = default;
  // Writes all of `bytes`, or fails.
  virtual Result<void> write(std::string_view bytes) = 0;
  // Closes the file, reporting a failed write the system kept back until now.
  virtual Result<void> close() = 0;
};

// What a file is made for: the temporary archive, readable by the server alone, or a
// program the server runs (0755: never writable by others, since the server executes it).
enum class ToolsFileKind { archive, program };

class ToolsDisk {
 public:
  virtual ~ToolsDisk() = default;
  // Makes the folder (and its parents) if missing; the folder itself is the server's
  // alone (0700).
  virtual Result<void> makeFolder(const std::string& folder) = 0;
  // Creates `path`, or empties it when it is there; never follows a symbolic link.
  virtual Result<std::unique_ptr<ToolsFile>> create(const std::string& path, ToolsFileKind kind) = 0;
};

// The system's disk.
ToolsDisk& systemToolsDisk();

}  // namespace vimbrel::server
