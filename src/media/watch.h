// The folder watcher: follows one media folder and its whole subtree and calls back
// when something changed that can matter to the library (a folder, a video or a
// subtitle file added, removed, renamed, resized or written). It decides nothing
// itself: the server turns the calls into one refresh once the folders are quiet.
// The Linux layer (watch_linux.cpp) is built on inotify, one watch per folder.
#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vimbrel::media {

// Blocks until `stop` is requested (no error) or the watcher fails (its error). Errors
// at once when the folder cannot be opened or its name holds a NUL. Calls `changed` on
// the watching thread, once per batch of events holding at least one name that
// `matters`, and once for every overflow of the system's event queue; `changed` must
// return quickly. When the system's watch limit is reached, the folders not yet watched
// are left to the regular scan: this is logged once and watching goes on.
Result<void> Watch(const std::string& root, std::stop_token stop, const std::function<void()>& changed);

// Whether a change to this name (a path relative to the watched folder) concerns the
// library: a name without extension (a folder, mostly), a subtitle file (".srt", ".ass",
// ".ssa", ".vtt", ".sub", ".idx") or a video file.
bool matters(std::string_view name);

}  // namespace vimbrel::media
