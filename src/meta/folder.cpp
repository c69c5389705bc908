// The folder-name reader gives the deep film search one more query: a file named badly
// often sits in a folder named well. It is installed once at start; until then the deep
// search simply has no folder step.
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "meta/store.h"

namespace vimbrel::meta {

void Store::SetFolderTitle(FolderTitleFunc f) {
  std::unique_lock lock(mu);
  folderTitle = std::move(f);
}

FolderTitleFunc Store::folderFunc() const {
  std::shared_lock lock(mu);
  return folderTitle;
}

}  // namespace vimbrel::meta
