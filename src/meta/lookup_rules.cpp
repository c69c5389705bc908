#include "meta/lookup_rules.h"

#include <utility>

namespace vimbrel::meta {

void LookupRules::setAllowed(AllowedFunc f) {
  std::lock_guard lock(mu_);
  allowed_ = std::move(f);
}

AllowedFunc LookupRules::allowed() const {
  std::lock_guard lock(mu_);
  return allowed_;
}

void LookupRules::setFolderTitle(FolderTitleFunc f) {
  std::lock_guard lock(mu_);
  folderTitle_ = std::move(f);
}

FolderTitleFunc LookupRules::folderTitle() const {
  std::lock_guard lock(mu_);
  return folderTitle_;
}

}  // namespace vimbrel::meta
