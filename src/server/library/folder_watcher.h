// The folder watcher: follows one media folder for the refresher, which turns the calls
// into one refresh once the folders are quiet.
//
// Thread-safety: safe from any thread; the refresher calls watch on a task of its own per
// folder, with no lock held, and the call blocks for as long as the folder is watched.
#pragma once

#include <functional>
#include <stop_token>
#include <string>

#include "base/error.h"

namespace vimbrel::server {

class FolderWatcher {
 public:
  virtual ~FolderWatcher() = default;
  // Watches one folder until `stop`, calling `changed` on every change; an error when it
  // cannot watch.
  virtual Result<void> watch(const std::string& folder, std::stop_token stop, const std::function<void()>& changed) = 0;
};

}  // namespace vimbrel::server
