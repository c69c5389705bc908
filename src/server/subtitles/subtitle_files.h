// Where the subtitle answers are kept: each item's cache folder and the names of its
// WebVTT files in it. An embedded track's name carries the video file's size and
// modification time, so a replaced video gives its tracks new names; an external track's
// name carries a digest of the subtitle file's path.
//
// Pure functions over the file system; safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "media/info.h"

namespace vimbrel::server {

// The largest subtitle file, and the largest WebVTT file, the route reads: far above any
// real film's subtitles, so that a huge or hostile file is refused rather than read
// whole into memory.
inline constexpr std::uint64_t kMaxSubtitleBytes = 20 * 1024 * 1024;

// A file's size in bytes and modification time in Unix seconds; 0 and 0 when it cannot
// be examined.
struct FileStamp {
  std::int64_t size = 0;
  std::int64_t modTime = 0;
};
FileStamp fileStamp(const std::string& path);

// The 12 lower-case hex digits that name an external subtitle file: the first 6 bytes of
// the SHA-1 of its full path.
std::string pathDigest(const std::string& subPath);

// The item's cache folder: "subs" in the data folder, or "private-cache/subs" for an
// item of the private library (cache_dirs.h).
std::string subDir(const std::string& dataDir, bool isPrivate);

// The cache file of embedded track n: "<id>_<n>_<video size>_<video mtime>.vtt" in
// `dir` (0 and 0 when the video cannot be examined).
std::string embeddedName(const std::string& dir, const media::Info& item, int n);

// The cache file of an external track: "<id>_<12 hex digits>.vtt", the digits the first
// 6 bytes of the SHA-1 of the subtitle file's full path.
std::string externalName(const std::string& dir, const media::Info& item, const std::string& subPath);

// The temporary name a run writes before its output is renamed onto `dest`:
// "<dest>.<Unix nanoseconds>.tmp".
std::string tempName(const std::string& dest);

// Deletes the older cache files of embedded track n ("<id>_<n>_*.vtt" and "<id>_<n>.vtt")
// except `keep`.
void dropStaleTracks(const std::string& dir, const std::string& id, int n, const std::string& keep);

}  // namespace vimbrel::server
