// FFmpeg and FFprobe open whatever a name asks for: a URL, a device, a concatenation of
// other files. Whitelisting the protocols keeps them to local files and pipes.
#include "proc/proc.h"

namespace vimbrel::proc {

std::vector<std::string> confine(std::string_view name, std::vector<std::string> args) {
  if (name == "ffprobe") {
    args.insert(args.begin(), {"-protocol_whitelist", "file,pipe"});
    return args;
  }
  if (name != "ffmpeg") return args;
  std::vector<std::string> out;
  out.reserve(args.size() + 4);
  for (auto& a : args) {
    // Every input: the whitelist holds for the input that follows it. (An option value
    // that is itself exactly "-i" would get one too; FFmpeg would then take that value
    // for a file name, which the caller's arguments can avoid.)
    if (a == "-i") {
      out.emplace_back("-protocol_whitelist");
      out.emplace_back("file,pipe");
    }
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace vimbrel::proc
