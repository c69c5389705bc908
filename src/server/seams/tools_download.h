// The tools download: FFmpeg and FFprobe fetched for a system that lacks them. The library
// answer shows its state while it runs or after it failed.
//
// Thread-safety: safe from any thread; an implementation takes only locks of its own, as
// leaves. The library answer asks it once per poll, with no lock held.
#pragma once

#include <optional>

#include "server/library/library_answer.h"

namespace vimbrel::server {

class ToolsDownload {
 public:
  virtual ~ToolsDownload() = default;
  // The download's state, or nothing while none runs or failed. Read afresh for every
  // answer (the value itself is compared, so no generation).
  virtual std::optional<ToolsStatus> status() const = 0;
};

}  // namespace vimbrel::server
