/*
 * Groups items into folders and sorts both levels by name. privateList asks folderParts for each
 * item's place, collects the videos in a map under the joined parts, then moves them into the
 * result through sortByName. Positions and modification times are read once per item while the
 * list is built, so later changes do not reach a finished list.
 */
#include "server/private/private_list.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "base/text.h"
#include "media/unicode.h"
#include "server/subtitles/subtitle_files.h"

namespace vimbrel::server {

namespace fs = std::filesystem;

namespace {

// The last name of a folder, a final "/" or not.
std::string lastName(const fs::path& folder) {
  fs::path clean = folder.lexically_normal();
  // "/v/priv/" has an empty last name because of its final slash; its parent is "/v/priv", which
  // gives "priv".
  if (!clean.has_filename()) clean = clean.parent_path();
  return clean.filename().string();
}

std::string joined(const std::vector<std::string>& parts) { return text::join(parts, " / "); }

// Ordered by name in lower case, equal names by what tells them apart.
template <class T, class Key>
void sortByName(std::vector<T>& list, const Key& tieBreak) {
  std::vector<std::pair<std::string, T>> keyed;
  keyed.reserve(list.size());
  for (T& x : list) keyed.emplace_back(media::uni::lower(x.name), std::move(x));
  std::sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    // std::sort may reorder equal entries, so names that differ only in case need this second key
    // for a fixed order.
    return tieBreak(a.second) < tieBreak(b.second);
  });
  list.clear();
  for (auto& [lower, x] : keyed) list.push_back(std::move(x));
}

}  // namespace

std::vector<std::string> folderParts(std::string_view file, const std::vector<std::string>& privateDirs) {
  const fs::path folder = fs::path(file).parent_path().lexically_normal();
  for (const std::string& dir : privateDirs) {
    const fs::path rel = folder.lexically_relative(fs::path(dir).lexically_normal());
    // The comparison goes by whole path parts: against "/v/priv", the folder "/v/private" gives
    // "../private" and is passed over, while "/v/priv/a" gives "a" and so the parts "priv" and
    // "a".
    if (rel.empty() || rel.is_absolute() || *rel.begin() == "..") continue;
    std::vector<std::string> parts{lastName(dir)};
    for (const fs::path& part : rel) {
      if (part != "." && !part.empty()) parts.push_back(part.string());
    }
    return parts;
  }
  return {lastName(folder)};
}

PrivateList privateList(const std::vector<media::Item>& items, const std::vector<std::string>& privateDirs,
                        const PrivatePositions& positions) {
  std::map<std::string, PrivateFolder> byName;
  for (const media::Item& item : items) {
    std::vector<std::string> parts = folderParts(item->Path, privateDirs);
    PrivateFolder& folder = byName[joined(parts)];
    // Equal parts from different private folders share one entry. folderParts returns at least one
    // part, so an empty path marks a new entry; the name is joined before the parts are moved
    // away.
    if (folder.path.empty()) {
      folder.name = joined(parts);
      folder.path = std::move(parts);
    }
    folder.videos.push_back(PrivateVideo{.id = item->ID,
                                         .name = fs::path(item->Path).stem().string(),
                                         .duration = item->Duration,
                                         .size = item->Size,
                                         .modified = fileStamp(item->Path).modTime,
                                         .position = positions.position(item->ID)});
  }
  PrivateList list;
  for (auto& [name, folder] : byName) {
    sortByName(folder.videos, [](const PrivateVideo& v) { return v.id; });
    list.folders.push_back(std::move(folder));
  }
  sortByName(list.folders, [](const PrivateFolder& f) { return f.name; });
  return list;
}

}  // namespace vimbrel::server
