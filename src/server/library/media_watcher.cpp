/*
 * Hands folder watching to the media component, through one watcher that the whole process shares.
 */
#include "server/library/media_watcher.h"

#include <utility>

#include "media/watch.h"

namespace vimbrel::server {

Result<void> MediaWatcher::watch(const std::string& folder, std::stop_token stop,
                                 const std::function<void()>& changed) {
  return media::Watch(folder, std::move(stop), changed);
}

FolderWatcher& mediaWatcher() {
  // Built on the first call, and only once even when threads race.
  static MediaWatcher watcher;
  return watcher;
}

}  // namespace vimbrel::server
