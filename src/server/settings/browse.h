// The folder picker of the settings page (GET /api/browse): the places to start from, or
// the sub-folders of one folder. The Linux layer is browse_linux.cpp; the handler is
// Settings::handleBrowse.
//
// Starting places on Linux: "/" first, then every mounted volume where desktops and
// people mount them: the sub-folders of /media/<user>, /run/media/<user> (the two places
// desktop automounters use) and /mnt, each group sorted like a listing. A volume's name
// is its whole path, as a drive's name is its root: "/media/ann/Films" and "/mnt/Films"
// must not look alike.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "json/json.h"

namespace vimbrel::server {

// The refusal of a folder the picker cannot list.
inline constexpr const char* kCannotOpen = "cannot open this folder";

// One entry of the picker: {"name", "path"}.
struct BrowseDir {
  std::string name;
  std::string path;
};
template <class F>
void fields(F& f, BrowseDir& x) {
  f("name", x.name);
  f("path", x.path);
}

// The starting places. `prefix` moves the mount folders (tests give a folder of their
// own; "" is the system's); `user` is the login name, the running user's when empty.
std::vector<BrowseDir> browseRoots(const std::string& prefix = "", const std::string& user = "");

// The sub-folders of a cleaned absolute folder, links followed, without names that begin
// with "." or "$" (hidden, or system folders carried over from other systems) and
// without names that are not valid UTF-8 (the page could not send them back); sorted by
// name with letters lower-cased (ASCII), in byte order. Fails with "cannot open this
// folder".
Result<std::vector<BrowseDir>> browseFolder(const std::string& folder);

// The parent of a cleaned absolute folder; "" for "/", which is its own parent.
std::string parentFolder(const std::string& folder);

}  // namespace vimbrel::server
