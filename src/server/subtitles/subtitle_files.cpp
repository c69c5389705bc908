/*
 * Names the WebVTT cache files of subtitle tracks and clears outdated ones. An embedded track's
 * name is built from a fresh look at the video, so asking for the name again after the video
 * changed gives a different file; dropStaleTracks() finds the earlier ones by the same pattern.
 */
#include "server/subtitles/subtitle_files.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "base/format.h"
#include "media/library.h"
#include "server/pictures/cache_dirs.h"

namespace vimbrel::server {

namespace fs = std::filesystem;

std::string subDir(const std::string& dataDir, bool isPrivate) { return cacheDir(dataDir, isPrivate, "subs"); }

FileStamp fileStamp(const std::string& path) {
  FileStamp out;
  std::error_code ec;
  // Size and time are read apart: if one fails, only its own field stays 0.
  if (const std::uintmax_t size = fs::file_size(path, ec); !ec) out.size = static_cast<std::int64_t>(size);
  if (const auto t = fs::last_write_time(path, ec); !ec) {
    out.modTime = std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(t)).time_since_epoch().count();
  }
  return out;
}

// An item ID is the first 8 bytes of the same digest of a path.
std::string pathDigest(const std::string& subPath) { return media::idFor(subPath).substr(0, 12); }

std::string embeddedName(const std::string& dir, const media::Info& item, int n) {
  const FileStamp video = fileStamp(item.Path);
  return (fs::path(dir) / strf("%s_%d_%d_%d.vtt", item.ID, n, video.size, video.modTime)).string();
}

std::string externalName(const std::string& dir, const media::Info& item, const std::string& subPath) {
  return (fs::path(dir) / strf("%s_%s.vtt", item.ID, pathDigest(subPath))).string();
}

std::string tempName(const std::string& dest) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return strf("%s.%d.tmp", dest, ns);
}

void dropStaleTracks(const std::string& dir, const std::string& id, int n, const std::string& keep) {
  // The underscore after n keeps tracks apart: for id ab and n = 1, ab_1_ does not match
  // ab_12_500_900.vtt.
  const std::string prefix = strf("%s_%d_", id, n);
  const std::string older = strf("%s_%d.vtt", id, n);
  const std::string kept = fs::path(keep).filename().string();
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name == kept) continue;
    // Temporary names end in .tmp, so the output of a run under way is not matched.
    if ((name.starts_with(prefix) && name.ends_with(".vtt")) || name == older) {
      // A separate error code, because a failed removal stored in `ec` would end the loop.
      std::error_code gone;
      fs::remove(it->path(), gone);
    }
  }
}

}  // namespace vimbrel::server
