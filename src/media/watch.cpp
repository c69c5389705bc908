// What the folder watcher counts as a change for the library; the same on every platform.
#include <array>

#include "base/text.h"
#include "media/kinds.h"
#include "media/watch.h"

namespace vimbrel::media {

namespace {

// The subtitle files that wake a refresh: the scan attaches only some of them as
// sidecars, but a new ".sub"/".idx" pair is worth a look too.
constexpr std::array<std::string_view, 6> kSubtitleExt = {".ass", ".ssa", ".sub", ".idx", ".srt", ".vtt"};

}  // namespace

bool matters(std::string_view name) {
  std::size_t dot = name.rfind('.');
  // A dot inside a folder name ("Season.1/film") is no extension of the name.
  if (dot == std::string_view::npos || name.find_first_of("/\\", dot) != std::string_view::npos) return true;
  std::string ext = text::asciiLower(name.substr(dot));
  for (std::string_view sub : kSubtitleExt) {
    if (ext == sub) return true;
  }
  return isVideoExt(ext);
}

}  // namespace vimbrel::media
