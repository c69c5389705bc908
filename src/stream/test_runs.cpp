/*
 * Starts FFmpeg through the tool runner, boxed or open, and describes the binary it finds by path,
 * size and modification time.
 */
#include "stream/test_runs.h"

#include <sys/stat.h>

#include "base/format.h"
#include "proc/proc.h"
#include "proc/sandbox.h"

namespace vimbrel::stream {

Result<std::string> ProcTestRuns::run(std::stop_token stop, const std::vector<std::string>& args, bool boxed,
                                      const std::string& input) {
  proc::Cmd cmd = boxed ? proc::Command(stop, "ffmpeg", args) : proc::CommandOpen(stop, "ffmpeg", args);
  cmd.stdinText = input;
  auto [out, ran] = cmd.Output();
  if (!ran) return std::unexpected(ran.error());
  return out;
}

void ProcTestRuns::letOut(std::string_view reason, const std::vector<std::string>& words) {
  proc::noSandboxFor(reason, words);
}

std::string ProcTestRuns::tool() {
  if (!proc::Have("ffmpeg")) return {};
  const std::string path = proc::find("ffmpeg");
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return {};
  // The nanoseconds let a binary replaced by one of equal size within the same second still get a
  // different name, where the file system records them.
  return strf("%s|%d|%d.%d", path, static_cast<std::int64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
              static_cast<std::int64_t>(st.st_mtim.tv_nsec));
}

}  // namespace vimbrel::stream
