// Sidecar subtitles: which subtitle files of a video's folder belong to it, and with
// which language tag. A file named like the video with a tag between ("Film.en.srt",
// "Film.pt-BR.forced.srt") takes the tag as its language; one named exactly like it is
// read (at most 8 KiB) to tell whether it is Hebrew, and what was learnt is remembered
// by name, size and modification second so that a rescan reads no subtitle file twice.
//
// A listed sidecar's Path is where the walk found it, and the walk takes a linked one
// only when the link led into the media folders then. The route that will send
// subtitles to viewers must not trust that: a link can be put in its place at any
// moment. It resolves the path (realpath), checks that the real path lies in the media
// folders of the caller's library, and opens that real path with O_NOFOLLOW, so that a
// link put on its last part after the check is refused (ELOOP) instead of followed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "media/info.h"

namespace vimbrel::media {

// One subtitle file found by the walk of a folder.
struct SubFile {
  std::string name;   // file name
  std::string lower;  // the name in lower case (Unicode lower-casing)
  std::int64_t size = 0;     // bytes
  std::int64_t mod = 0;      // modification time, Unix seconds
};

// The walk's record of one folder, shared by every video in it.
struct FolderSubs {
  std::string path;           // the folder's full path
  std::vector<SubFile> subs;  // its subtitle files, in listing order (by name)
};

// Reads at most `max` bytes from the start of the file (fewer when it is shorter); an
// error when it cannot be opened or read.
using OpenSub = std::function<Result<std::string>(const std::string& path, std::size_t max)>;
// The real file system.
Result<std::string> readFileStart(const std::string& path, std::size_t max);

// The item's subtitle list with its sidecars found anew: the embedded streams of `subs`
// kept in order, then one external stream per sidecar of `videoPath` in `folder`. The
// second result is the sideFile memory to keep with the record (see SideFile).
std::pair<std::vector<Stream>, std::vector<SideFile>> withSidecars(const std::vector<Stream>& subs,
                                                                   const std::string& videoPath,
                                                                   const FolderSubs& folder,
                                                                   const std::vector<SideFile>& remembered,
                                                                   const OpenSub& open = readFileStart);

// Whether the text between the video's stem and the subtitle's extension is a tag of a
// sidecar: empty, or starting with a separator and made of language codes and variant
// words ("forced", "sdh", ...).
bool sidecarTag(std::string_view rest);

// Whether the file reads as Hebrew, and whether it could be opened at all.
struct Sniff {
  bool hebrew = false;
  bool readable = false;
};
Sniff sniffHebrew(const std::string& path, const OpenSub& open = readFileStart);

}  // namespace vimbrel::media
