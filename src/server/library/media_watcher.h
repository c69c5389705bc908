// The folder watcher of the media component (media/watch.h): inotify, one watch per
// folder of the subtree.
#pragma once

#include "server/library/folder_watcher.h"

namespace vimbrel::server {

class MediaWatcher final : public FolderWatcher {
 public:
  Result<void> watch(const std::string& folder, std::stop_token stop, const std::function<void()>& changed) override;
};

// One for the whole process (it has no state).
FolderWatcher& mediaWatcher();

}  // namespace vimbrel::server
