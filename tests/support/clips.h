// Tiny real videos made by ffmpeg in a test, for the parts that probe or play files.
#pragma once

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

}  // namespace vimbrel::testing
