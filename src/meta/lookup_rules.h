// What the program says, once at start, about the titles the metadata component may look
// up: the lookup switch (whether a title key may be looked up online at all) and the
// folder-name reader (a file named badly often sits in a folder named well: the deep film
// search asks it for one more query). Until they are installed every title may be looked
// up and the deep search has no folder step.
//
// Thread-safety: safe from any thread; its lock is a leaf, held only to copy a function.
// The functions themselves are called by their users with no lock of the component held
// (the lookup switch takes the server's locks).
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "meta/match_rules.h"

namespace vimbrel::meta {

using AllowedFunc = std::function<bool(const std::string& key)>;

class LookupRules {
 public:
  void setAllowed(AllowedFunc f);
  // The lookup switch; empty when none is installed (every title may be looked up).
  AllowedFunc allowed() const;
  void setFolderTitle(FolderTitleFunc f);
  // The folder-name reader; empty when none is installed.
  FolderTitleFunc folderTitle() const;

 private:
  mutable std::mutex mu_;
  AllowedFunc allowed_;          // under mu_
  FolderTitleFunc folderTitle_;  // under mu_
};

}  // namespace vimbrel::meta
