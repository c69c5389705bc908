// The probe: FFprobe run on one file (through the tool runner, in the sandbox), its
// JSON report turned into a new item record holding the container, the duration, the
// video stream, the audio and embedded subtitle streams and the chapters. The caller
// (the library scan) adds the ID, path, file facts, names and sidecars.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"
#include "media/info.h"

namespace vimbrel::media {

// How long one probe may run before FFprobe is ended.
inline constexpr std::chrono::milliseconds kProbeTimeLimit{60000};

// Runs FFprobe on the file at `path` under its own time limit. Errors:
//   "ffprobe <path>: <cause>" when FFprobe is missing, fails, runs too long or writes
//   something that is not its JSON report (the cause is kept as the error's cause);
//   "<path>: no video stream" when the file has no video stream but cover pictures.
Result<Info> Probe(const std::string& path);
Result<Info> Probe(const std::string& path, std::chrono::milliseconds timeLimit);

// The record read from FFprobe's JSON report of the file at `path` (the path only
// decides the webm container and goes into error texts).
Result<Info> readReport(std::string_view report, std::string_view path);

}  // namespace vimbrel::media
