// Tiny real videos made by ffmpeg in a test, for the parts that probe or play files.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vimbrel::testing {

// Whether ffmpeg and ffprobe are on PATH.
inline bool haveFFmpeg() {
  return std::system("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") == 0;
}

// Makes a one-second 64x48 H.264/AAC clip at `path` (the container from its extension);
// `extra` are more ffmpeg output options. The path must not hold a single quote.
inline bool makeClip(const std::string& path, const std::string& extra = "") {
  const std::string cmd =
      "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=f=440:sample_rate=8000 -t 1 "
      "-c:v libx264 -preset ultrafast -c:a aac -shortest " + extra + " '" + path + "' </dev/null";
  return std::system(cmd.c_str()) == 0;
}

// Makes a video-only clip of the test pattern, `seconds` long at `size` ("160x90"), encoded
// with `codec` (FFmpeg's output options). The path must not hold a single quote.
inline bool makeVideo(const std::string& path, int seconds, const std::string& size,
                      const std::string& codec = "-c:v libx264 -preset ultrafast") {
  const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=" + size + ":rate=10 -t " +
                          std::to_string(seconds) + " " + codec + " '" + path + "' </dev/null";
  return std::system(cmd.c_str()) == 0;
}

// What ffprobe prints for the file with `args` in front of it ("-show_entries
// stream=width -of csv=p=0"), or "" when it cannot run.
inline std::string probeText(const std::string& file, const std::string& args) {
  const std::string cmd = "ffprobe -v error " + args + " '" + file + "' </dev/null";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

}  // namespace vimbrel::testing
