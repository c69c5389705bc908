// The tools download: when FFmpeg or FFprobe cannot be found, a published build of both is
// downloaded, checked against its pinned size and SHA-256 digest, and unpacked into the
// tools folder of the data folder; then the tool runner looks there and the server's
// tools-ready latch goes up. Attempts go on until one works, with growing waits between
// them; the library answer shows the state meanwhile.
//
// Thread-safety: status() is safe from any thread (the state's lock is a leaf);
// ensureTools and fetchTools run in one task at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "base/error.h"
#include "base/mutex.h"
#include "server/latch.h"
#include "server/seams/tools_download.h"
#include "server/tools/tools_disk.h"

namespace vimbrel::server {

// One published build: where it is and what it must be. The three travel together, since
// a size and digest describe one archive only.
struct ToolsBuild {
  std::string url;
  std::int64_t size = 0;
  std::string sha256;  // 64 lower-case hex digits
  std::string version;  // named in the log
};

// The build this program pins; the environment variable VIMBREL_SERVICE_TOOLS, when set,
// gives another address for the same archive (a mirror).
ToolsBuild pinnedToolsBuild();

// How long an attempt may take, all of its transfer included.
inline constexpr std::chrono::minutes kToolsTimeLimit{30};

// The wait after failed attempt `attempt` (0 for the first): 1, 5 and 15 minutes, then an
// hour each time.
std::chrono::milliseconds toolsRetryWait(std::size_t attempt);

// FFmpeg or FFprobe cannot be found by the tool runner.
bool toolsMissing();

// Unpacks "ffmpeg" and "ffprobe" from the zip archive at `archive` into `folder`: the
// entries under a "bin/" folder whose base names are those. Both are written under their
// names plus ".part" first and renamed into place only once both are whole, so a working
// program is never replaced by a broken one. An entry that would be taken but is a
// symbolic link, or whose name climbs out of its folder, fails the unpacking.
Result<void> extractTools(const std::string& archive, const std::string& folder, ToolsDisk& disk);

// What the attempts ask outside the download: whether a download is needed, and the wait
// between attempts. Tests answer both without a real wait.
class ToolsTurns {
 public:
  virtual ~ToolsTurns() = default;
  // FFmpeg or FFprobe cannot be found (toolsMissing).
  virtual bool missing() const = 0;
  // Waits the given time; false when `stop` came first.
  virtual bool wait(std::chrono::milliseconds d, std::stop_token stop) = 0;
};

class ToolsFetcher final : public ToolsDownload {
 public:
  struct Needs {
    std::string folder;  // the tools folder
    ToolsBuild build;
    Latch& toolsReady;
    ToolsTurns& turns;
    ToolsDisk& disk = systemToolsDisk();
    std::chrono::milliseconds timeLimit = kToolsTimeLimit;
  };
  explicit ToolsFetcher(Needs needs);

  std::optional<ToolsStatus> status() const override EXCLUDES(mu_);

  // When the tools are missing: downloads until an attempt works (or `stop`), then points
  // the tool runner at the folder and raises the tools-ready latch. Nothing when they are
  // there.
  void ensureTools(std::stop_token stop) EXCLUDES(mu_);

  // One attempt: the download into a temporary archive and its unpacking.
  Result<void> fetchTools(std::stop_token stop = {}) EXCLUDES(mu_);

 private:
  void setState(std::string state, int pct) EXCLUDES(mu_);
  Result<void> download(const std::string& archive, std::stop_token stop) EXCLUDES(mu_);

  Needs needs_;
  mutable Mutex mu_;
  std::string state_ GUARDED_BY(mu_);  // "", "downloading" or "failed"
  int pct_ GUARDED_BY(mu_) = 0;
};

}  // namespace vimbrel::server
