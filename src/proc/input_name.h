// How a file is named to FFmpeg and FFprobe as an input.
#pragma once

#include <string>

namespace vimbrel::proc {

// A file's name as FFmpeg's or FFprobe's input: a path from the root as it is; a
// relative one behind "./", since it could otherwise read as a protocol ("pipe:1",
// "concat:a|b") or, for FFprobe, as an option ("-x").
std::string inputName(const std::string& path);

}  // namespace vimbrel::proc
