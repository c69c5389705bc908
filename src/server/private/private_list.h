// The linked phone's list of private videos: each video filed under its folder's parts
// (the private folder's last name and the path below it), folders and videos ordered by
// name in lower case.
//
// Pure functions but for the file facts read from disk; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "media/library.h"
#include "server/seams/private_positions.h"

namespace vimbrel::server {

struct PrivateVideo {
  std::string id;
  std::string name;  // the file name without its extension
  double duration = 0;
  std::int64_t size = 0;
  std::int64_t modified = 0;  // the file's modification time, Unix seconds; 0 when it cannot be read
  double position = 0;        // seconds, from the private positions
};

struct PrivateFolder {
  std::string name;  // the parts joined by " / "
  std::vector<std::string> path;
  std::vector<PrivateVideo> videos;
};

struct PrivateList {
  std::vector<PrivateFolder> folders;
};

template <class F>
void fields(F& f, PrivateVideo& v) {
  f("id", v.id);
  f("name", v.name);
  f("duration", v.duration);
  f("size", v.size);
  f("modified", v.modified);
  f("position", v.position);
}

template <class F>
void fields(F& f, PrivateFolder& d) {
  f("name", d.name);
  f("path", d.path);
  f("videos", d.videos);
}

template <class F>
void fields(F& f, PrivateList& l) {
  f("folders", l.folders);
}

// The folder parts of a file: when its folder lies in one of the private folders (the
// first that holds it), that folder's last name followed by the path below it (none for
// a file in the private folder itself); otherwise the last name of its own folder.
std::vector<std::string> folderParts(std::string_view file, const std::vector<std::string>& privateDirs);

// The list of the items, each with its position.
PrivateList privateList(const std::vector<media::Item>& items, const std::vector<std::string>& privateDirs,
                        const PrivatePositions& positions);

}  // namespace vimbrel::server
