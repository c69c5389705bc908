// What kind of file or folder a name is, as the library walk and the folder watcher see
// it: video files, sidecar subtitle files, and the extras (samples, trailers, bonus
// folders) that are never indexed.
#pragma once

#include <string>
#include <string_view>

namespace vimbrel::media {

// The text from the last "." of the name ("" when it has none), as written.
std::string_view extOf(std::string_view name);

// ".mkv", ".mp4", ".m4v", ".mov", ".avi", ".webm", ".ts", ".m2ts", ".wmv", ".flv", ".mpg",
// ".mpeg", in any letter case.
bool isVideoExt(std::string_view ext);
// ".srt", ".ass", ".ssa", ".vtt", in any letter case.
bool isSubExt(std::string_view ext);
// A folder name ("Extras", "Behind The Scenes", "sample", ...) whose content is never walked.
bool isExtrasFolder(std::string_view name);
// A file name of a sample or an extra ("sample.mkv", "Film-trailer.mkv", "Film - Deleted.mkv").
bool isExtraFile(std::string_view name);

}  // namespace vimbrel::media
